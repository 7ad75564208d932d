// The light table: ambient and light definitions land in the constants the built-in shaders
// read, only enabled lights count, and an index outside 0..7 changes nothing.

#include <gtest/gtest.h>

#include "Graphics/GR_Light.h"
#include "Graphics/GR_StateManager.h"

namespace {

// The light table is global, so it is reset on both sides of each test; otherwise an enabled light
// or an ambient colour would reach the next one.
class LightTest : public testing::Test
{
protected:
    void SetUp() override { Light_Reset(); }
    void TearDown() override { Light_Reset(); }
};

TEST_F(LightTest, AmbientAndLightsReachTheShaderConstants)
{
    // A copy of the constants, which has to be fetched again after each change.
    SMLightConstants c = StateManager_LightConstants();
    EXPECT_EQ(c.ambient[3], 1.0f);
    EXPECT_EQ(c.ambient[0], 0.0f);

    Light_SetAmbient(0x0080FF);  // red 255, green 128, blue 0
    Light_DefineDirection(0, 0.0f, 0.0f, 1.0f, 0xFFFFFF);
    Light_DefinePoint(3, 10.0f, 20.0f, 30.0f, 100.0f, 0x00FF00);
    c = StateManager_LightConstants();
    EXPECT_FLOAT_EQ(c.ambient[0], 1.0f);
    // Colours hold red in the low byte; green 0x80 is 128 / 255 = 0.50196.
    EXPECT_NEAR(c.ambient[1], 0.50196f, 1e-5);
    EXPECT_FLOAT_EQ(c.ambient[2], 0.0f);
    EXPECT_FLOAT_EQ(c.ambient[3], 1.0f);
    EXPECT_EQ(c.directional[0].colour[0], 0.0f) << "defined lights stay off until enabled";
    EXPECT_EQ(Light_GetAmbient(), 0x0080FFu);

    Light_Enable(0, true);
    Light_Enable(3, true);
    c = StateManager_LightConstants();
    EXPECT_EQ(c.directional[0].vector[2], 1.0f);
    EXPECT_EQ(c.directional[0].colour[0], 1.0f);
    EXPECT_EQ(c.point[3].vector[0], 10.0f);
    // The position fills elements 0..2, and the 100 given after it goes into element 3.
    EXPECT_EQ(c.point[3].vector[3], 100.0f);
    EXPECT_EQ(c.point[3].colour[1], 1.0f);
    // Index 3 has an entry in both arrays; a point light leaves its directional entry black.
    EXPECT_EQ(c.directional[3].colour[1], 0.0f);

    // Light 3 becomes directional and keeps its enabled byte.
    Light_DefineDirection(3, 1.0f, 0.0f, 0.0f, 0x0000FF);
    c = StateManager_LightConstants();
    EXPECT_EQ(c.directional[3].vector[0], 1.0f);
    EXPECT_EQ(c.directional[3].colour[0], 1.0f);
    LightInfo info{};
    ASSERT_TRUE(Light_Get(3, &info));
    EXPECT_TRUE(info.enabled);
    // Kind 0 is the directional one.
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.colour, 0x0000FFu);
}

TEST_F(LightTest, IndicesOutsideTheTableChangeNothing)
{
    // Cleared first, so a refused index that still marked the lights as changed would show at the
    // end.
    g_StateManager.dirty &= ~uint32_t(kSMDirty_Lights);
    for (int32_t index : {8, -1, 1000}) {
        Light_DefinePoint(index, 1, 2, 3, 4, 0xFFFFFF);
        Light_DefineDirection(index, 1, 0, 0, 0xFFFFFF);
        Light_Enable(index, true);
        LightInfo info{};
        EXPECT_FALSE(Light_Get(index, &info));
    }
    EXPECT_EQ(g_StateManager.dirty & kSMDirty_Lights, 0u);
}

} // namespace
