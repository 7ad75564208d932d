// The skeleton runtime: bone world transforms of a posed animation, mixing between two
// animations, events passed while advancing (once per loop), curves, bounding polygons, and
// damaged data refused with a message.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Sprite/Skeleton.h"
#include "support/SkeletonTexts.h"

namespace {

class SkeletonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(SkSkeletonData_Read(kTestSkeletonJson, std::strlen(kTestSkeletonJson), kTestSkeletonAtlas,
                                        std::strlen(kTestSkeletonAtlas), &m_data, &error))
            << error;
    }
    SkSkeletonData m_data;
};

TEST_F(SkeletonTest, BoneWorldTransformsFollowTheAnimation)
{
    SkSkeleton skeleton(&m_data);
    SkAnimationState state(&m_data);
    state.SetAnimation(0, m_data.FindAnimation("turn"), true);
    skeleton.x = 100;
    skeleton.y = 50;
    // 15 steps of 1/30 s: half a second, 45 degrees.
    for (int i = 0; i < 15; ++i)
        state.Update(1.0f / 30.0f, nullptr);
    state.Apply(&skeleton);
    skeleton.UpdateWorldTransform();
    const SkBone& arm = skeleton.bones[1];
    EXPECT_NEAR(arm.worldX, 110.0f, 1e-4);
    EXPECT_NEAR(arm.worldY, 50.0f, 1e-4);
    // The arm's tip (its length along its x axis): rotated 45 degrees counter-clockwise on screen.
    const float tipX = arm.a * 20 + arm.worldX, tipY = arm.c * 20 + arm.worldY;
    EXPECT_NEAR(tipX, 110.0f + 20.0f * std::cos(0.7853982f), 1e-3);
    EXPECT_NEAR(tipY, 50.0f - 20.0f * std::sin(0.7853982f), 1e-3);
    // A mirrored skeleton mirrors the world x.
    skeleton.scaleX = -1;
    skeleton.UpdateWorldTransform();
    EXPECT_NEAR(skeleton.bones[1].worldX, 90.0f, 1e-4);
}

TEST_F(SkeletonTest, MixingBlendsTheOldAnimationIntoTheNew)
{
    SkSkeleton skeleton(&m_data);
    SkAnimationState state(&m_data);
    const int32_t turn = m_data.FindAnimation("turn"), lift = m_data.FindAnimation("lift");
    state.SetMix(turn, lift, 0.5f);
    state.SetAnimation(0, turn, true);
    state.Update(0.5f, nullptr); // turn at 45 degrees
    EXPECT_EQ(state.SetAnimation(0, lift, true), 0.5f);
    state.Update(0.25f, nullptr); // half way through the mix; lift at -5 in y
    state.Apply(&skeleton);
    // turn has moved on to 0.75 s (67.5 degrees) and weighs half.
    EXPECT_NEAR(skeleton.bones[1].rotation, 67.5f * 0.5f, 1e-3);
    EXPECT_NEAR(skeleton.bones[1].y, -5.0f * 0.5f, 1e-3);
    state.Update(0.5f, nullptr); // the mix is over
    state.Apply(&skeleton);
    EXPECT_NEAR(skeleton.bones[1].rotation, 0.0f, 1e-4);
    EXPECT_NEAR(skeleton.bones[1].y, -15.0f, 1e-3);
}

TEST_F(SkeletonTest, EventsFireOncePerPassWithTheirValues)
{
    SkAnimationState state(&m_data);
    state.SetAnimation(0, m_data.FindAnimation("turn"), true);
    std::vector<std::string> fired;
    auto record = [&](int32_t track, const SkEvent& e) {
        fired.push_back(m_data.events[size_t(e.data)].name + ":" + std::to_string(track) + ":" +
                        std::to_string(e.intValue) + ":" + e.stringValue);
    };
    state.Update(0.4f, record);
    EXPECT_TRUE(fired.empty());
    state.Update(0.2f, record);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], "hit:0:7:bang");
    state.Update(0.8f, record); // 1.4 s: past the loop's end, not yet the next 0.5
    EXPECT_EQ(fired.size(), 1u);
    state.Update(2.2f, record); // 3.6 s: 1.5 s, 2.5 s and 3.5 s
    EXPECT_EQ(fired.size(), 4u);
    // A key's own values replace the event's defaults.
    state.SetAnimation(1, m_data.FindAnimation("lift"), false);
    fired.clear();
    state.Update(0.3f, record); // track 0 runs on from 3.6 s to 3.9 s without an event
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], "step:1:0:left");
}

TEST(SkeletonEvents, ALoopTooShortToCountPassesFiresNothing)
{
    // A looping animation 1e-30 s long: a step of a frame passes more loops than a double counts.
    std::string json = kTestSkeletonJson;
    for (const std::string from : {"{\"time\": 1, \"angle\": 90}", "{\"time\": 0.5, \"name\": \"hit\"}"}) {
        const size_t at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at + 9, from.find(',') - 9, "1e-30");
    }
    SkSkeletonData data;
    std::string error;
    ASSERT_TRUE(SkSkeletonData_Read(json.data(), json.size(), kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas),
                                    &data, &error))
        << error;
    SkAnimationState state(&data);
    state.SetAnimation(0, data.FindAnimation("turn"), true);
    int fired = 0;
    state.Update(1.0f / 60.0f, [&](int32_t, const SkEvent&) { ++fired; });
    state.Update(1.0f / 60.0f, [&](int32_t, const SkEvent&) { ++fired; });
    EXPECT_EQ(fired, 0);
}

TEST_F(SkeletonTest, CurvesEaseBetweenKeys)
{
    SkCurve linear, stepped, bezier;
    stepped.kind = 1;
    bezier.kind = 2;
    const float easeIn[4] = {0.5f, 0.0f, 1.0f, 1.0f};
    std::copy(easeIn, easeIn + 4, bezier.c);
    EXPECT_EQ(linear.Apply(0.25f), 0.25f);
    EXPECT_EQ(stepped.Apply(0.99f), 0.0f);
    EXPECT_EQ(stepped.Apply(1.0f), 1.0f);
    EXPECT_LT(bezier.Apply(0.25f), 0.2f);
    EXPECT_NEAR(bezier.Apply(1.0f), 1.0f, 1e-4);
}

TEST_F(SkeletonTest, BoundsFollowTheBoundingBoxAttachment)
{
    SkSkeleton skeleton(&m_data);
    skeleton.x = 100;
    skeleton.y = 50;
    skeleton.UpdateWorldTransform();
    SkBounds bounds;
    bounds.Update(skeleton);
    ASSERT_EQ(bounds.polygons.size(), 1u);
    EXPECT_FLOAT_EQ(bounds.minX, 110.0f);
    EXPECT_FLOAT_EQ(bounds.maxX, 130.0f);
    EXPECT_FLOAT_EQ(bounds.minY, 45.0f);
    EXPECT_FLOAT_EQ(bounds.maxY, 55.0f);
    EXPECT_TRUE(bounds.ContainsPoint(120.0f, 50.0f));
    EXPECT_FALSE(bounds.ContainsPoint(105.0f, 50.0f));
}

TEST_F(SkeletonTest, WeightedMeshVerticesFollowEveryBoneTheyAreBoundTo)
{
    const std::string json = TestSkeletonWithMeshVertices(kTestWeightedMeshVertices);
    SkSkeletonData data;
    std::string error;
    ASSERT_TRUE(SkSkeletonData_Read(json.data(), json.size(), kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas),
                                    &data, &error))
        << error;
    SkSkeleton skeleton(&data);
    skeleton.x = 100;
    skeleton.y = 50;
    skeleton.UpdateWorldTransform();
    std::vector<float> world;
    skeleton.ComputeWorldVertices(0, &world);
    // At rest the arm sits 10 pixels right of the root at (100, 50), unturned.
    const std::vector<float> rest = {101, 52, 115, 50, 110.75f, 51.75f, 110, 54};
    ASSERT_EQ(world.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i)
        EXPECT_NEAR(world[i], rest[i], 1e-4) << i;
    // "turn" at its end: the arm turned 90 degrees counter-clockwise on screen, so its x axis
    // points up and its y axis right: (x, y) on the arm lies at (110 + y, 50 - x).
    SkAnimationState state(&data);
    state.SetAnimation(0, data.FindAnimation("turn"), false);
    state.Update(1.0f, nullptr);
    state.Apply(&skeleton);
    skeleton.UpdateWorldTransform();
    skeleton.ComputeWorldVertices(0, &world);
    const std::vector<float> turned = {101, 52, 110, 45, 109.25f, 48.75f, 114, 50};
    ASSERT_EQ(world.size(), turned.size());
    for (size_t i = 0; i < turned.size(); ++i)
        EXPECT_NEAR(world[i], turned[i], 1e-4) << i;

    // Weights that name a missing bone, a vertex without bones, a record cut short or left over
    // are refused.
    for (const char* damaged :
         {"\"vertices\": [1, 0, 1, 2, 1,  1, 2, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1]",
          "\"vertices\": [1, 0, 1, 2, 1,  0,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1, 7, 7, 7, 7]",
          "\"vertices\": [1, 0, 1, 2, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4]",
          "\"vertices\": [1, 0, 1, 2, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1, 0]",
          "\"vertices\": [1, 0.5, 1, 2, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1]",
          "\"vertices\": [9, 0, 1, 2, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1]"}) {
        const std::string bad = TestSkeletonWithMeshVertices(damaged);
        SkSkeletonData refused;
        EXPECT_FALSE(SkSkeletonData_Read(bad.data(), bad.size(), kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas),
                                         &refused, &error))
            << damaged;
        EXPECT_NE(error.find("damaged bone weights"), std::string::npos) << damaged << ": " << error;
    }
}

TEST_F(SkeletonTest, DamagedDataIsRefusedWithAMessage)
{
    const std::string json = kTestSkeletonJson;
    const struct
    {
        std::string from, to;
        const char* message;
    } cases[] = {
        {"\"parent\": \"root\"", "\"parent\": \"nobody\"", "names a parent"},
        {"\"bone\": \"arm\", \"attachment\": \"body\"", "\"bone\": \"leg\", \"attachment\": \"body\"", "has no bone"},
        {"\"triangles\": [0, 1, 2, 2, 3, 0]", "\"triangles\": [0, 1, 2, 2, 3, 9]", "triangle index"},
        {"\"path\": \"body\"", "\"path\": \"head\"", "missing region"},
        {"{\"time\": 0.5, \"name\": \"hit\"}", "{\"time\": 0.5, \"name\": \"miss\"}", "missing event"},
        {"{\"time\": 1, \"angle\": 90}", "{\"time\": -1, \"angle\": 90}", "out of order"},
    };
    for (const auto& c : cases) {
        std::string damaged = json;
        const size_t at = damaged.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        damaged.replace(at, c.from.size(), c.to);
        SkSkeletonData data;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(damaged.data(), damaged.size(), kTestSkeletonAtlas,
                                         std::strlen(kTestSkeletonAtlas), &data, &error))
            << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Every truncation of the JSON text is refused without a crash.
    for (size_t n = 0; n < json.size(); n += 7) {
        SkSkeletonData data;
        std::string error;
        EXPECT_FALSE(
            SkSkeletonData_Read(json.data(), n, kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas), &data, &error));
    }
    // Page sizes no texture has are refused; an event number beyond any integer still loads.
    for (const char* side : {"1e30", "-64"}) {
        const std::string atlas = std::string("page.png\nsize: ") + side + ", 64\nbody\n  xy: 0, 0\n  size: 32, 32\n";
        SkSkeletonData data;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(json.data(), json.size(), atlas.data(), atlas.size(), &data, &error)) << side;
    }
    {
        std::string huge = json;
        huge.replace(huge.find("\"int\": 7"), 8, "\"int\": 1e30");
        SkSkeletonData data;
        std::string error;
        EXPECT_TRUE(SkSkeletonData_Read(huge.data(), huge.size(), kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas),
                                        &data, &error))
            << error;
    }
    // Deep nesting is refused.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    SkSkeletonData data;
    std::string error;
    EXPECT_FALSE(SkSkeletonData_Read(deep.data(), deep.size(), kTestSkeletonAtlas, std::strlen(kTestSkeletonAtlas),
                                     &data, &error));
}

} // namespace
