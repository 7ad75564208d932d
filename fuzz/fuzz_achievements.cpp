// The achievement cache in the save area ("<user>achievementcache.dat": kind, text, value per
// waiting request), read as the achievement built-ins' start-up reads it; then the requests are
// stepped as the frames step them.
#include "FuzzHarness.h"

#include "Services/Services.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    AchievementQueue_Clear();
    SaveFile(AchievementQueue_CacheFileName().c_str(), data, size);
    AchievementQueue_LoadCache();
    AchievementQueue_Snapshot();
    Platform_SetAchievementsAvailable(true);
    for (int step = 0; step < 4; ++step)
        AchievementQueue_Step();
    Platform_SetAchievementsAvailable(false);
    AchievementQueue_Clear();
    return 0;
}

void Seeds()
{
    AchievementQueue_Clear();
    AchievementQueue_Add(1, "lb_best", 1234);
    AchievementQueue_Add(2, "ach_first", 0x42C80000u); // 100.0
    AchievementQueue_Add(3, "", 0);
    AchievementQueue_Add(7, "unknown kind", 0xFFFFFFFFu);
    Seed(LoadFile(AchievementQueue_CacheFileName().c_str()));
    AchievementQueue_Clear();
    AchievementQueue_Add(1, "one", 1);
    Seed(LoadFile(AchievementQueue_CacheFileName().c_str()));
    AchievementQueue_Clear();
}

} // namespace

const FuzzTarget g_FuzzTarget = {"achievements", true, Run, Seeds};
