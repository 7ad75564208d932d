#pragma once
// The Steam layer: start-up, the per-step service and shutdown, statistics and achievements,
// leaderboards, cloud files, screenshots, the overlay and the user's identity. The client is
// reached through the flat interface of Backend/Steam/SteamLayer.h, loaded at run time when the
// data file names an app id; without it (or without a running client) nothing here runs and the
// steam_* built-ins give their "not initialised" values.
//
// Main thread only; the client's results arrive only inside Steam_Update.

#include <cstdint>
#include <string>

struct SteamLayerApi;

// ---- Start-up, step, shutdown -------------------------------------------------------------------------

// Starts Steam once, when the data file's header names an app id (a positive id is first written
// to "steam_appid.txt" beside the executable; a negated one is used as it is and not written).
void Steam_Init();
bool Steam_IsInitialised();
// Lets the client work, dispatches its results and stores dirty statistics.
void Steam_Update();
void Steam_Shutdown();
// The loaded table (null while no library is loaded).
const SteamLayerApi* Steam_Api();
// The library file used in place of the one looked up (tests); null restores the lookup.
void Steam_SetLibraryPath(const char* path);

// ---- Statistics, achievements, leaderboards ---------------------------------------------------------------

void Steam_UserStats_Init();
void Steam_UserStats_Shutdown();
bool Steam_UserStats_Dirty();
void Steam_UserStats_SetDirty(bool dirty);
bool Steam_StatsReady();

double Steam_SetAchievement(const char* name);
double Steam_ClearAchievement(const char* name);
double Steam_GetAchievement(const char* name);
double Steam_SetStatInt(const char* name, int32_t value);
double Steam_SetStatFloat(const char* name, float value);
double Steam_SetStatAvgRate(const char* name, float count, double length);
double Steam_GetStatInt(const char* name);
double Steam_GetStatFloat(const char* name);
double Steam_ResetAllStats(bool achievementsToo);

double Steam_CreateLeaderboard(const char* name, int32_t sort, int32_t display);
// type 0 global, 1 around the user, 2 friends; the request id, or -1 when not logged on.
int32_t Steam_DownloadScores(const char* name, int32_t type, int32_t start, int32_t end);
// The post id, or -1 when not logged on; a buffer id below 0 sends no details.
int32_t Steam_UploadScore(const char* name, int32_t score, int32_t buffer, bool force);

// The entries text of a leaderboard download, built to the size of what it holds.
struct SteamDownloadedEntry
{
    std::string name;
    int32_t score;
    int32_t rank;
    std::string details; // the detail words' bytes
};
std::string Steam_LeaderboardEntriesText(const SteamDownloadedEntry* entries, int32_t count);

// ---- Results of the client (dispatched by Steam_Update) ----------------------------------------------------

struct SteamLayerEvent;
// True when the event belonged to the statistics layer.
bool Steam_UserStats_OnEvent(const SteamLayerEvent& event);
bool Steam_Remote_OnEvent(const SteamLayerEvent& event);

// ---- Cloud files, screenshots, overlay, user --------------------------------------------------------------------

void Steam_Remote_Init();
void Steam_Remote_Shutdown();
double Steam_FileWrite(const char* name, const void* bytes, int32_t length);
double Steam_FileWriteFile(const char* cloudName, const char* localName);
// True and the file's bytes when the file could be read whole.
bool Steam_FileRead(const char* name, std::string* bytes);
double Steam_FileDelete(const char* name);
double Steam_FileExists(const char* name);
double Steam_FilePersisted(const char* name);
double Steam_FileSize(const char* name);
double Steam_FileShare(const char* name);
double Steam_GetQuota(bool total);
double Steam_IsScreenshotRequested();
double Steam_SendScreenshot(const char* fileName, int32_t width, int32_t height);
double Steam_IsOverlayActivated();
double Steam_ActivateOverlay(uint32_t index);
int32_t Steam_GetUserPersonaName(uint64_t user);

// ---- Workshop ------------------------------------------------------------------------------------------

void Steam_UGC_Init();
void Steam_UGC_Shutdown();
bool Steam_UGC_OnEvent(const SteamLayerEvent& event);
// The steam_ugc_* built-ins.
void Steam_RegisterWorkshopBuiltins();

// ---- Built-ins ------------------------------------------------------------------------------------------

// Starts Steam (Steam_Init), registers the steam_* built-ins and puts the Steam step after the
// network pass of the game step.
void Steam_RegisterBuiltins();
