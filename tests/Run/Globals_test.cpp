#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/RValue.h"
#include "Run/Run_Globals.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Random.h"

namespace {

std::vector<std::string> s_calls;

void InitA() { s_calls.push_back("init A"); }
void InitB() { s_calls.push_back("init B"); }
void InitC() { s_calls.push_back("init C"); }
void CleanupA() { s_calls.push_back("cleanup A"); }
void CleanupC() { s_calls.push_back("cleanup C"); }

class GlobalsTest : public testing::Test
{
protected:
    void SetUp() override { s_calls.clear(); }
    void TearDown() override
    {
        Globals_Shutdown();
        g_SleepMargin = 10;
    }
};

TEST_F(GlobalsTest, EngineStepsRunInStepOrderAndSetTheDefaults)
{
    size_t count = 0;
    const GlobalsStepRecord* steps = Globals_GetEngineSteps(&count);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(steps[0].step, GlobalsStep_FixedSettings);
    for (size_t i = 1; i < count; ++i)
        EXPECT_LT(steps[i - 1].step, steps[i].step) << steps[i].name;

    g_SleepMargin = 3;
    g_GameClock.SetFps(60.0);
    Random_SetSeed(777);
    ASSERT_TRUE(Globals_InitDefaults());
    EXPECT_EQ(g_SleepMargin, 10);
    // The game clock follows real time; the random generator is seeded as with seed 0.
    EXPECT_LE(g_GameClock.GetTargetFps(), 0.0);
    EXPECT_EQ(Random_GetSeed(), 0u);
    // The highscore table's default name: one reference, eight characters.
    const StringRecord* nobody = Globals_HighscoreDefaultName();
    ASSERT_NE(nobody, nullptr);
    EXPECT_STREQ(nobody->text, "<nobody>");
    EXPECT_EQ(nobody->refCount, 1);
    EXPECT_EQ(nobody->length, 8);

    // The steps run once per process start: a second call changes nothing.
    g_SleepMargin = 4;
    EXPECT_FALSE(Globals_InitDefaults());
    EXPECT_EQ(g_SleepMargin, 4);

    // After the clean-ups they may run again.
    Globals_Shutdown();
    EXPECT_TRUE(Globals_InitDefaults());
    EXPECT_EQ(g_SleepMargin, 10);
}

TEST_F(GlobalsTest, StepsRunInTableOrderAndCleanUpInReverse)
{
    static const GlobalsStepRecord steps[] = {
        {GlobalsStep_FixedSettings, "A", InitA, CleanupA},
        {GlobalsStep_GameClock, "B", InitB, nullptr},
        {GlobalsStep_Random, "C", InitC, CleanupC},
    };
    ASSERT_TRUE(Globals_Run(steps, 3));
    EXPECT_EQ(s_calls, (std::vector<std::string>{"init A", "init B", "init C"}));

    // A second table is refused while one has run.
    EXPECT_FALSE(Globals_Run(steps, 3));
    EXPECT_EQ(s_calls.size(), 3u);

    Globals_Shutdown();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"init A", "init B", "init C", "cleanup C", "cleanup A"}));

    // A second shutdown has nothing left to clean up.
    Globals_Shutdown();
    EXPECT_EQ(s_calls.size(), 5u);
}

TEST_F(GlobalsTest, MalformedTablesAreRefusedWhole)
{
    struct Case
    {
        const char* what;
        GlobalsStepRecord steps[2];
    };
    const Case cases[] = {
        {"out of order", {{GlobalsStep_Random, "A", InitA, nullptr}, {GlobalsStep_GameClock, "B", InitB, nullptr}}},
        {"same step twice", {{GlobalsStep_Random, "A", InitA, nullptr}, {GlobalsStep_Random, "B", InitB, nullptr}}},
        {"no name", {{GlobalsStep_FixedSettings, "A", InitA, nullptr}, {GlobalsStep_Random, nullptr, InitB, nullptr}}},
        {"no init", {{GlobalsStep_FixedSettings, "A", InitA, nullptr}, {GlobalsStep_Random, "B", nullptr, nullptr}}},
        {"unknown step", {{GlobalsStep_FixedSettings, "A", InitA, nullptr}, {GlobalsStep_Count, "B", InitB, nullptr}}},
    };
    for (const Case& c : cases) {
        s_calls.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Globals_Run(c.steps, 2)) << c.what;
        EXPECT_NE(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_TRUE(s_calls.empty()) << c.what;
    }

    // A refused table leaves the way open for a good one.
    EXPECT_TRUE(Globals_InitDefaults());
}

} // namespace
