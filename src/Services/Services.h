#pragma once
// The platform-facing built-ins and what they keep: OS and device information, URLs,
// achievements and the social service (no such service on this platform), advertising, cloud
// files, digests, analytics, Windows Phone tiles, the names of console platforms, the Windows 8,
// UWP and push-notification names, the achievement request queue with its cache file, and the
// per-frame platform step.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

// ---- Registration -------------------------------------------------------------------------------

// Empties the achievement queue, fills it from the cache file, clears the achievements-available
// flag and registers the general platform built-ins.
void Services_RegisterBuiltins();
// The names of console platforms, each answering -1.
void Services_RegisterConsoleBuiltins();
// The win8_* and uwp_* names (each prints that it is not supported and answers 0) and the push_*
// names.
void Win8_RegisterBuiltins();
void Push_RegisterBuiltins();

// ---- Achievement request queue ------------------------------------------------------------------

struct AchievementRequest
{
    int32_t kind; // 1 a score, 2 and 3 achievement progress
    std::string text;
    uint32_t value; // a signed integer for kind 1, the bits of a float for kinds 2 and 3
};

constexpr int32_t kAchievementQueueLimit = 2048; // further requests are refused above this count

// The file in the save area: the user name followed by "achievementcache.dat".
std::string AchievementQueue_CacheFileName();
// Appends a request and writes the cache file; refused while the queue holds more than the limit.
void AchievementQueue_Add(int32_t kind, const char* text, uint32_t value);
void AchievementQueue_Clear();
// Writes every request in order (an empty queue writes nothing, so an older file stays).
void AchievementQueue_SaveCache();
// Only with an empty queue: reads the cache file's records in order into the queue. A record cut
// short ends the reading.
void AchievementQueue_LoadCache();
std::vector<AchievementRequest> AchievementQueue_Snapshot();
// One step of the sending state machine (it only runs while achievements are available).
void AchievementQueue_Step();

bool Platform_AchievementsAvailable();
void Platform_SetAchievementsAvailable(bool available);

// The per-frame platform step after the input latch: the achievement queue and the pause event
// (os_is_paused is true for the one frame step after the window lost the focus).
void Platform_FrameStep();
bool Platform_IsPaused();
// The platform part of shutdown: writes the cache file.
void Platform_ShutdownStep();
