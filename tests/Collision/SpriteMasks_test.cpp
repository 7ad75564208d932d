// The sprite module as the collision code's sprite service: instances of sprites read from a
// written SPRT chunk collide by their masks, take their frame counts from the sprites and follow
// a sprite that changed.

#include <gtest/gtest.h>

#include "CollisionFixture.h"
#include "Run/Run_Main.h"
#include "Run/Run_Wiring.h"
#include "Sprite/Sprite_Main.h"
#include "support/ImageWriters.h"
#include "support/SpriteTestSupport.h"

namespace {

class SpriteMasks : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        // Instances ask the sprites for their frame counts as the runner's start-up wires it.
        Wiring_InstallSprites();
        // Two 8 x 8 L shapes that fit into each other: their boxes overlap, their pixels do not.
        TestSprite upper = MaskSprite(
            {"########", "########", "##......", "##......", "##......", "##......", "##......", "##......"}, 0, 0);
        TestSprite lower = MaskSprite(
            {"......##", "......##", "......##", "......##", "......##", "......##", "########", "########"}, 0, 0);
        lower.frames.push_back(lower.frames[0]);
        lower.frames.push_back(lower.frames[0]);
        ASSERT_TRUE(LoadTestSprites({upper, lower}, false, &m_file));
    }
    void TearDown() override
    {
        Sprite_Init();
        g_Version2Runtime = false;
        CollisionTest::TearDown();
    }
    std::vector<uint8_t> m_file;
};

TEST_F(SpriteMasks, InstancesCollideByTheirMasks)
{
    CInstance* a = Spawn(0, 100, 100, 0);
    CInstance* b = Spawn(0, 102, 102, 1);
    EXPECT_TRUE(Collision_Instance(a, b, false, true)) << "the boxes overlap";
    EXPECT_FALSE(Collision_Instance(a, b, true, true)) << "the pixels do not";
    b->SetPosition(101, 100);
    EXPECT_TRUE(Collision_Instance(a, b, true, true)) << "b's right column meets a's top rows";
    // Point tests read the mask too.
    EXPECT_TRUE(a->CollidePoint(100, 107, true));
    EXPECT_FALSE(a->CollidePoint(105, 105, true));
    EXPECT_TRUE(a->CollidePoint(105, 105, false));
    EXPECT_TRUE(a->CollideRectangle(104, 104, 110, 110, false));
    EXPECT_FALSE(a->CollideRectangle(104, 104, 110, 110, true));
    EXPECT_TRUE(a->CollideLine(90, 101, 120, 101, true));
    EXPECT_FALSE(a->CollideLine(104, 104, 107, 106, true));
}

TEST_F(SpriteMasks, ImageNumberAndWrapComeFromTheSprite)
{
    CInstance* a = Spawn(0, 10, 10, 1);
    EXPECT_EQ(a->GetImageNumber(), 3);
    a->m_imageIndex = 2.5f;
    a->m_imageSpeed = 1.0f;
    Run_AdvanceImage(a);
    EXPECT_FLOAT_EQ(a->m_imageIndex, 0.5f);
    a->m_imageSpeed = -1.0f;
    Run_AdvanceImage(a);
    EXPECT_FLOAT_EQ(a->m_imageIndex, 2.5f);
    // Setting a sprite whose frames do not reach the index starts it again.
    a->SetSpriteIndex(0);
    EXPECT_EQ(a->GetImageNumber(), 1);
    EXPECT_FLOAT_EQ(a->m_imageIndex, 0.0f);
    // A version-2 runtime plays at the sprite's own speed: frames per game frame.
    g_Version2Runtime = true;
    a->SetSpriteIndex(1);
    Sprite_FindByIndex(1)->m_playbackSpeed = 2.0f;
    Sprite_FindByIndex(1)->m_playbackSpeedType = 1;
    a->m_imageSpeed = 0.5f;
    Run_AdvanceImage(a);
    EXPECT_FLOAT_EQ(a->m_imageIndex, 1.0f);
}

// A sprite filled again (here by a finished download): the instances that show it have their
// boxes made again and collide by the new one; an instance of another sprite keeps its box.
TEST_F(SpriteMasks, TheInstancesOfASpriteThatChangedTakeItsNewBox)
{
    CInstance* shows = Spawn(0, 100, 100, 0);
    CInstance* probe = Spawn(0, 113, 113, 1);
    shows->ComputeBoundingBox();
    probe->ComputeBoundingBox();
    ExpectBox(shows, 100, 100, 107, 107);
    ASSERT_EQ(shows->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    ASSERT_EQ(probe->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_FALSE(Collision_Instance(shows, probe, false, true));

    const std::vector<uint8_t> png = WriteRGBAPNG(16, 16, std::vector<uint32_t>(16 * 16, 0xFFFFFFFFu));
    ASSERT_TRUE(Sprite_LoadDownloaded(0, png.data(), png.size(), SpriteLoadArgs{}, "http://127.0.0.1/big.png"));
    EXPECT_NE(shows->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(probe->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u) << "another sprite's instance is left alone";
    EXPECT_TRUE(Collision_Instance(shows, probe, false, true));
    ExpectBox(shows, 100, 100, 115, 115);
}

} // namespace
