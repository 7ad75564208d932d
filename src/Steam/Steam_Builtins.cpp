// The steam_* built-ins: each reads its arguments and, while Steam runs, calls one operation of the
// Steam layer; otherwise it gives its fixed "not initialised" value.

#include <algorithm>
#include <cstring>
#include <string>

#include "Backend/Steam/SteamLayer.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Steam/Steam.h"
#include "Steam/Steam_BuiltinSupport.h"

namespace {

// Binds the steam_* script names to the Steam layer. A handler tests that the client is up,
// because the function table behind Api() can be null otherwise, and then calls the table directly
// or goes through a Steam_* function, some of which keep state between calls, as with file shares
// and leaderboards. Leaderboard requests hand back an id at once, and their outcome reaches the
// script later as an asynchronous event. The table of names at the end is registered by
// Steam_RegisterBuiltins, which starts the client first.
const SteamLayerApi* Api() { return Steam_Api(); }

// Turns a null text into an empty string, so the name and language handlers can pass null both
// when Steam is not running and when the layer has no text to give.
void SetText(RValue* result, const char* text) { RValue_SetString(result, text != nullptr ? text : ""); }

// Answers 1 when the dialog was asked for, 0 for an index above 5 and -1 while Steam is not
// running. Unlike the macro-built handlers it demands and reads its argument before it tests the
// client.
LIBRARY_BUILTIN(F_ActivateOverlay)
{
    LIBRARY_NEED(1);
    const uint32_t index = Arg_ToUInt32(args, 0);
    *result = RValue_MakeReal(Steam_IsInitialised() ? Steam_ActivateOverlay(index) : -1.0);
}

// The overlay entries for a web page, a user and the store run the layer call and answer 1 through
// the comma operator, so 1 says the call was made, not that a page opened. The score entries
// differ mainly in fixed arguments: download type 0 is the global range, 1 the range around the
// user and 2 the friends' scores, which take no range here; buffer -1 uploads a score without
// detail data. The account id is the low 32 bits of the 64-bit Steam id, which a double holds
// exactly.
STEAM_REAL_BUILTIN(F_IsOverlayEnabled, 0, -1, Api()->overlay_enabled() != 0 ? 1 : 0)
STEAM_REAL_BUILTIN(F_IsOverlayActivated, 0, -1, Steam_IsOverlayActivated())
STEAM_REAL_BUILTIN(F_Initialised, 0, 0, 1)
STEAM_REAL_BUILTIN(F_CloudForApp, 0, -1, Api()->cloud_enabled_for_app() != 0 ? 1 : 0)
STEAM_REAL_BUILTIN(F_CloudForAccount, 0, -1, Api()->cloud_enabled_for_account() != 0 ? 1 : 0)
STEAM_REAL_BUILTIN(F_FilePersisted, 1, -1, Steam_FilePersisted(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_QuotaTotal, 0, -1, Steam_GetQuota(true))
STEAM_REAL_BUILTIN(F_QuotaFree, 0, -1, Steam_GetQuota(false))
STEAM_REAL_BUILTIN(F_FileWriteFile, 2, -1, Steam_FileWriteFile(Arg_ToString(args, 0), Arg_ToString(args, 1)))
STEAM_REAL_BUILTIN(F_FileDelete, 1, -1, Steam_FileDelete(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_FileExists, 1, -1, Steam_FileExists(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_FileSize, 1, -1, Steam_FileSize(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_FileShare, 1, -1, Steam_FileShare(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_ScreenshotRequested, 0, -1, Steam_IsScreenshotRequested())
STEAM_REAL_BUILTIN(F_SendScreenshot, 3, -1,
                   Steam_SendScreenshot(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2)))
STEAM_REAL_BUILTIN(F_LoggedOn, 0, -1, Api()->logged_on() != 0 ? 1 : 0)
STEAM_REAL_BUILTIN(F_OverlayBrowser, 1, 0, (Api()->activate_overlay_web_page(Arg_ToString(args, 0)), 1))
STEAM_REAL_BUILTIN(F_OverlayUser, 2, 0,
                   (Api()->activate_overlay_user(Arg_ToString(args, 0), static_cast<uint64_t>(Arg_ToInt64(args, 1))),
                    1))
STEAM_REAL_BUILTIN(F_OverlayStore, 1, 0, (Api()->activate_overlay_store(Arg_ToUInt32(args, 0), 0), 1))
STEAM_REAL_BUILTIN(F_UserPersonaName, 1, 0, Steam_GetUserPersonaName(static_cast<uint64_t>(Arg_ToInt64(args, 0))))
STEAM_REAL_BUILTIN(F_SetAchievement, 1, -1, Steam_SetAchievement(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_GetAchievement, 1, -1, Steam_GetAchievement(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_ClearAchievement, 1, -1, Steam_ClearAchievement(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_SetStatInt, 2, -1, Steam_SetStatInt(Arg_ToString(args, 0), Arg_ToInt32(args, 1)))
STEAM_REAL_BUILTIN(F_SetStatFloat, 2, -1,
                   Steam_SetStatFloat(Arg_ToString(args, 0), static_cast<float>(Arg_ToReal(args, 1))))
STEAM_REAL_BUILTIN(F_SetStatAvgRate, 3, -1,
                   Steam_SetStatAvgRate(Arg_ToString(args, 0), static_cast<float>(Arg_ToReal(args, 1)),
                                        Arg_ToReal(args, 2)))
STEAM_REAL_BUILTIN(F_GetStatInt, 1, -1, Steam_GetStatInt(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_GetStatFloat, 1, -1, Steam_GetStatFloat(Arg_ToString(args, 0)))
STEAM_REAL_BUILTIN(F_StatsReady, 0, -1, Steam_StatsReady() ? 1 : 0)
STEAM_REAL_BUILTIN(F_CreateLeaderboard, 3, -1,
                   Steam_CreateLeaderboard(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2)))
STEAM_REAL_BUILTIN(F_UploadScore, 2, -1, Steam_UploadScore(Arg_ToString(args, 0), Arg_ToInt32(args, 1), -1, false))
STEAM_REAL_BUILTIN(F_DownloadAroundUser, 3, -1,
                   Steam_DownloadScores(Arg_ToString(args, 0), 1, Arg_ToInt32(args, 1), Arg_ToInt32(args, 2)))
STEAM_REAL_BUILTIN(F_DownloadScores, 3, -1,
                   Steam_DownloadScores(Arg_ToString(args, 0), 0, Arg_ToInt32(args, 1), Arg_ToInt32(args, 2)))
STEAM_REAL_BUILTIN(F_DownloadFriends, 1, -1, Steam_DownloadScores(Arg_ToString(args, 0), 2, 0, 0))
STEAM_REAL_BUILTIN(F_UploadScoreBuffer, 3, -1,
                   Steam_UploadScore(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), false))
STEAM_REAL_BUILTIN(F_UploadScoreExt, 3, -1,
                   Steam_UploadScore(Arg_ToString(args, 0), Arg_ToInt32(args, 1), -1, Arg_ToBool(args, 2)))
STEAM_REAL_BUILTIN(F_UploadScoreBufferExt, 4, -1,
                   Steam_UploadScore(Arg_ToString(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2),
                                     Arg_ToBool(args, 3)))
STEAM_REAL_BUILTIN(F_AppId, 0, -1, Api()->app_id())
STEAM_REAL_BUILTIN(F_AccountId, 0, -1, static_cast<uint32_t>(Api()->user_id() & 0xFFFFFFFFu))

LIBRARY_BUILTIN(F_PersonaName)
{
    const char* name = Steam_IsInitialised() ? Api()->persona_name() : nullptr;
    SetText(result, name);
}

LIBRARY_BUILTIN(F_FileWrite)
{
    if (!Steam_IsInitialised()) {
        *result = RValue_MakeReal(-1.0);
        return;
    }
    // Checked after the early return, so a call made while Steam is not running answers -1
    // whatever its arguments.
    LIBRARY_NEED(3);
    const char* data = Arg_ToString(args, 1);
    const int32_t length = Arg_ToInt32(args, 2);
    // strlen stops at the first zero byte, so the text can be written only up to there. For the
    // 5-byte text "hello", a length of 3 writes 3 bytes, 10 writes 5 and -2 writes none; the sign
    // is tested first because -2 cast to size_t would be a huge number.
    const size_t available = std::strlen(data);
    // The length names the bytes of the text to write; it never reaches past the text.
    const int32_t bytes = length < 0 ? 0
                                     : static_cast<int32_t>(std::min<size_t>(available, static_cast<size_t>(length)));
    *result = RValue_MakeReal(Steam_FileWrite(Arg_ToString(args, 0), data, bytes));
}

LIBRARY_BUILTIN(F_FileRead)
{
    std::string bytes;
    // The order matters: the layer is not called while Steam is down, and args is not read when
    // argc is 0. These cases and a failed read all answer an empty string.
    if (!Steam_IsInitialised() || argc < 1 || !Steam_FileRead(Arg_ToString(args, 0), &bytes)) {
        RValue_SetString(result, "");
        return;
    }
    // The size is passed along because file contents may hold zero bytes, which would cut a plain
    // C string short.
    Library_SetStringBytes(result, bytes.data(), bytes.size());
}

// Answers a 64-bit integer and not a real, because individual Steam ids lie above 2^53
// (9007199254740992), where a double no longer holds every whole number.
LIBRARY_BUILTIN(F_UserSteamId)
{
    *result = RValue_MakeInt64(Steam_IsInitialised() ? static_cast<int64_t>(Api()->user_id()) : -1);
}

LIBRARY_BUILTIN(F_GameLanguage) { SetText(result, Steam_IsInitialised() ? Api()->current_game_language() : nullptr); }
LIBRARY_BUILTIN(F_AvailableLanguages)
{
    SetText(result, Steam_IsInitialised() ? Api()->available_game_languages() : nullptr);
}

// Resets the statistics only; the next handler passes true to reset the achievements too. Both
// ignore the 0 that Steam_ResetAllStats gives before the stats have arrived.
LIBRARY_BUILTIN(F_ResetAllStats)
{
    if (Steam_IsInitialised())
        Steam_ResetAllStats(false);
}
LIBRARY_BUILTIN(F_ResetAllStatsAchievements)
{
    if (Steam_IsInitialised())
        Steam_ResetAllStats(true);
}

// For handlers that read arguments, the last value matches the number they demand, so change both
// together. The average-rate getter shares F_GetStatFloat because Steam reads such a statistic
// back as a float.
const LibraryBuiltin kBuiltins[] = {
    {"steam_activate_overlay", F_ActivateOverlay, 1},
    {"steam_is_overlay_enabled", F_IsOverlayEnabled, 0},
    {"steam_is_overlay_activated", F_IsOverlayActivated, 0},
    {"steam_get_persona_name", F_PersonaName, 0},
    {"steam_initialised", F_Initialised, 0},
    {"steam_is_cloud_enabled_for_app", F_CloudForApp, 0},
    {"steam_is_cloud_enabled_for_account", F_CloudForAccount, 0},
    {"steam_file_persisted", F_FilePersisted, 1},
    {"steam_get_quota_total", F_QuotaTotal, 0},
    {"steam_get_quota_free", F_QuotaFree, 0},
    {"steam_file_write", F_FileWrite, 3},
    {"steam_file_write_file", F_FileWriteFile, 2},
    {"steam_file_read", F_FileRead, 1},
    {"steam_file_delete", F_FileDelete, 1},
    {"steam_file_exists", F_FileExists, 1},
    {"steam_file_size", F_FileSize, 1},
    {"steam_file_share", F_FileShare, 1},
    {"steam_is_screenshot_requested", F_ScreenshotRequested, 0},
    {"steam_send_screenshot", F_SendScreenshot, 3},
    {"steam_is_user_logged_on", F_LoggedOn, 0},
    {"steam_get_user_steam_id", F_UserSteamId, 0},
    {"steam_current_game_language", F_GameLanguage, 1},
    {"steam_available_languages", F_AvailableLanguages, 1},
    {"steam_activate_overlay_browser", F_OverlayBrowser, 1},
    {"steam_activate_overlay_user", F_OverlayUser, 2},
    {"steam_activate_overlay_store", F_OverlayStore, 1},
    {"steam_get_user_persona_name", F_UserPersonaName, 1},
    {"steam_set_achievement", F_SetAchievement, 1},
    {"steam_get_achievement", F_GetAchievement, 1},
    {"steam_clear_achievement", F_ClearAchievement, 1},
    {"steam_set_stat_int", F_SetStatInt, 2},
    {"steam_set_stat_float", F_SetStatFloat, 2},
    {"steam_set_stat_avg_rate", F_SetStatAvgRate, 3},
    {"steam_get_stat_int", F_GetStatInt, 1},
    {"steam_get_stat_float", F_GetStatFloat, 1},
    {"steam_get_stat_avg_rate", F_GetStatFloat, 1},
    {"steam_reset_all_stats", F_ResetAllStats, 0},
    {"steam_reset_all_stats_achievements", F_ResetAllStatsAchievements, 0},
    {"steam_stats_ready", F_StatsReady, 0},
    {"steam_create_leaderboard", F_CreateLeaderboard, 3},
    {"steam_upload_score", F_UploadScore, 2},
    {"steam_download_scores_around_user", F_DownloadAroundUser, 3},
    {"steam_download_scores", F_DownloadScores, 3},
    {"steam_download_friends_scores", F_DownloadFriends, 1},
    {"steam_upload_score_buffer", F_UploadScoreBuffer, 3},
    {"steam_upload_score_ext", F_UploadScoreExt, 3},
    {"steam_upload_score_buffer_ext", F_UploadScoreBufferExt, 4},
    {"steam_get_app_id", F_AppId, 0},
    {"steam_get_user_account_id", F_AccountId, 0},
};

} // namespace

void Steam_RegisterBuiltins()
{
    // The names are registered whether or not the client starts, so a script can still call them
    // and get the fixed values.
    Steam_Init();
    Library_Register(kBuiltins);
    Steam_RegisterWorkshopBuiltins();
}
