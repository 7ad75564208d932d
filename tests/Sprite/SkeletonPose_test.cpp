// Skeleton poses beyond plain rotation: shear and the ways a bone takes its parent's axes,
// inverse-kinematics, transform and path constraints (their mixes, modes, bend direction and
// running order), colour, constraint, vertex-offset and drawing-order keys, clipping polygons split into
// convex parts and the triangles cut to them, and the damaged constraint, key and clipping data
// refused with a message. Expected values are worked by
// hand from the bone layout of each case.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Sprite/Skeleton.h"

namespace {

constexpr float kPi = 3.14159265f;
const char* kAtlas = "page.png\nsize: 64, 64\nbody\n  xy: 0, 0\n  size: 32, 32\n";

SkSkeletonData Read(const std::string& json)
{
    SkSkeletonData data;
    std::string error;
    EXPECT_TRUE(SkSkeletonData_Read(json.data(), json.size(), kAtlas, std::strlen(kAtlas), &data, &error)) << error;
    return data;
}

struct Matrix
{
    float a, b, c, d, x, y;
};

void ExpectWorld(const SkBone& bone, const Matrix& m, const std::string& what)
{
    EXPECT_NEAR(bone.a, m.a, 1e-4) << what;
    EXPECT_NEAR(bone.b, m.b, 1e-4) << what;
    EXPECT_NEAR(bone.c, m.c, 1e-4) << what;
    EXPECT_NEAR(bone.d, m.d, 1e-4) << what;
    EXPECT_NEAR(bone.worldX, m.x, 1e-3) << what;
    EXPECT_NEAR(bone.worldY, m.y, 1e-3) << what;
}

// A root turned 90 degrees with scales 2 and 3 at (100, 50), and one child 10 along it for each
// way of taking the parent's axes.
std::string InheritJson(float rootScaleX)
{
    return R"({"bones": [
        {"name": "root", "rotation": 90, "scaleX": )" +
           std::to_string(rootScaleX) + R"(, "scaleY": 3},
        {"name": "normal", "parent": "root", "x": 10},
        {"name": "translation", "parent": "root", "x": 10, "transform": "onlyTranslation"},
        {"name": "norotation", "parent": "root", "x": 10, "transform": "noRotationOrReflection"},
        {"name": "noscale", "parent": "root", "x": 10, "transform": "noScale"},
        {"name": "noscalereflect", "parent": "root", "x": 10, "transform": "noScaleOrReflection"},
        {"name": "sheared", "parent": "root", "rotation": -80, "scaleX": 0.5, "scaleY": 0.25,
         "shearX": 30, "shearY": -20}]})";
}

TEST(SkeletonPoseTest, ShearAndInheritModesShapeTheWorldTransforms)
{
    // The root's x axis (cos 90, -sin 90) x 2 = (0, -2) points up; its y axis (sin 90, cos 90)
    // x 3 = (3, 0) points right. A child 10 along x sits at (100, 30).
    struct Case
    {
        const char* bone;
        float rootScaleX;
        Matrix world;
    } cases[] = {
        {"normal", 2, {0, 3, -2, 0, 100, 30}},
        {"translation", 2, {1, 0, 0, 1, 100, 30}},
        {"norotation", 2, {2, 0, 0, 3, 100, 30}}, // axis lengths 2 and 6 / 2
        {"noscale", 2, {0, 1, -1, 0, 100, 30}},
        {"noscalereflect", 2, {0, 1, -1, 0, 100, 30}},
        // A negative root x scale reflects: its x axis is (0, 2), the child 10 along it at (100, 70).
        {"normal", -2, {0, 3, 2, 0, 100, 70}},
        {"norotation", -2, {2, 0, 0, 3, 100, 70}},
        {"noscale", -2, {0, 1, 1, 0, 100, 70}},         // the reflection kept
        {"noscalereflect", -2, {0, -1, 1, 0, 100, 70}}, // the reflection dropped
    };
    for (const Case& c : cases) {
        const SkSkeletonData data = Read(InheritJson(c.rootScaleX));
        SkSkeleton skeleton(&data);
        skeleton.x = 100;
        skeleton.y = 50;
        skeleton.UpdateWorldTransform();
        ExpectWorld(skeleton.bones[size_t(data.FindBone(c.bone))], c.world,
                    std::string(c.bone) + " " + std::to_string(c.rootScaleX));
    }
    // Shear: the x axis turned by rotation + shearX = -50, the y axis by rotation + shearY = -100,
    // both in the root's space (x maps to (0, -2), y to (3, 0)).
    const SkSkeletonData data = Read(InheritJson(2));
    SkSkeleton skeleton(&data);
    skeleton.UpdateWorldTransform();
    const float rx = -50 * kPi / 180, ry = -100 * kPi / 180;
    const float lx = std::cos(rx) * 0.5f, ly = -std::sin(rx) * 0.5f;  // local x axis
    const float mx = std::sin(ry) * 0.25f, my = std::cos(ry) * 0.25f; // local y axis
    ExpectWorld(skeleton.bones[6], {3 * ly, 3 * my, -2 * lx, -2 * mx, 0, 0}, "sheared");
}

TEST(SkeletonPoseTest, ShearKeysAnimateAndMix)
{
    const SkSkeletonData data = Read(R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "shearX": 5}],
        "animations": {"lean": {"bones": {"b": {"shear": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 40, "y": -20}]}}},
                       "still": {"bones": {"b": {"rotate": [{"time": 0, "angle": 0}]}}}}})");
    SkSkeleton skeleton(&data);
    SkAnimationState state(&data);
    state.SetAnimation(0, data.FindAnimation("lean"), false);
    state.Update(0.5f, nullptr);
    state.Apply(&skeleton);
    EXPECT_NEAR(skeleton.bones[1].shearX, 25.0f, 1e-4); // setup 5 plus half of 40
    EXPECT_NEAR(skeleton.bones[1].shearY, -10.0f, 1e-4);
    // Mixing into an animation without shear keys takes the shear back to the setup's.
    state.SetMix(data.FindAnimation("lean"), data.FindAnimation("still"), 1.0f);
    state.SetAnimation(0, data.FindAnimation("still"), true);
    state.Update(0.25f, nullptr);
    state.Apply(&skeleton);
    // "lean" at 0.75 s (shear 35, -15) weighs three quarters, "still" (the setup's 5, 0) one.
    EXPECT_NEAR(skeleton.bones[1].shearX, 35.0f + (5.0f - 35.0f) * 0.25f, 1e-3);
    EXPECT_NEAR(skeleton.bones[1].shearY, -15.0f * 0.75f, 1e-3);
}

// An arm of two 10-pixel bones from the root and a free target bone.
const char* kIkJson = R"({"bones": [
    {"name": "root"},
    {"name": "upper", "parent": "root", "length": 10},
    {"name": "lower", "parent": "upper", "x": 10, "length": 10},
    {"name": "target", "parent": "root", "x": 10, "y": -10}],
  "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}],
  "transform": [{"name": "aim", "bones": ["lower"], "target": "target", "order": 5, "rotateMix": 0,
                 "translateMix": 0, "scaleMix": 0, "shearMix": 0}]})";

TEST(SkeletonPoseTest, TwoBoneIkReachesTheTargetWithItsMixAndBend)
{
    struct Case
    {
        float tx, ty, mix, skeletonScaleX;
        bool bendPositive;
        float upper, lower, jointX, jointY; // applied rotations and the lower bone's origin
        bool reaches;
    } cases[] = {
        // The target 10 right and 10 up: a right angle at the joint, bent up or right.
        {10, -10, 1, 1, true, 90, -90, 0, -10, true},
        {10, -10, 1, 1, false, 0, 90, 10, 0, true},
        // Half mixed: half of each turn.
        {10, -10, 0.5f, 1, true, 45, -45, 10 * 0.70710678f, -10 * 0.70710678f, false},
        // Out of reach: the arm stretches straight at it.
        {0, -30, 1, 1, true, 90, 0, 0, -10, false},
        // A mirrored skeleton solves in its own space: the same turns, mirrored on screen.
        {-10, -10, 1, -1, true, 90, -90, 0, -10, true},
        // No mix: the setup pose.
        {10, -10, 0, 1, true, 0, 0, 10, 0, false},
    };
    const SkSkeletonData data = Read(kIkJson);
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.tx) + "," + std::to_string(c.ty) + " mix " + std::to_string(c.mix) +
                                 (c.bendPositive ? " +" : " -") + " scale " + std::to_string(c.skeletonScaleX);
        SkSkeleton skeleton(&data);
        skeleton.scaleX = c.skeletonScaleX;
        skeleton.bones[3].x = c.tx * c.skeletonScaleX;
        skeleton.bones[3].y = c.ty;
        skeleton.ikConstraints[0].mix = c.mix;
        skeleton.ikConstraints[0].bendPositive = c.bendPositive;
        skeleton.UpdateWorldTransform();
        const SkBone &upper = skeleton.bones[1], &lower = skeleton.bones[2];
        EXPECT_NEAR(upper.appliedRotation, c.upper, 1e-3) << what;
        EXPECT_NEAR(lower.appliedRotation, c.lower, 1e-3) << what;
        EXPECT_NEAR(upper.rotation, 0.0f, 0.0f) << what; // the pose itself is left alone
        EXPECT_NEAR(lower.worldX, c.jointX, 1e-3) << what;
        EXPECT_NEAR(lower.worldY, c.jointY, 1e-3) << what;
        if (c.reaches) {
            EXPECT_NEAR(lower.a * 10 + lower.worldX, c.tx, 1e-3) << what;
            EXPECT_NEAR(lower.c * 10 + lower.worldY, c.ty, 1e-3) << what;
        }
    }
}

TEST(SkeletonPoseTest, TwoBoneIkReachesWithUnevenScalesAndShear)
{
    // The first bone stretched unevenly (and sheared), the second scaled or taking only some of
    // the first one's axes: the tip still lands on every target within reach, the joint on the
    // asked side of the line to the target.
    const struct
    {
        const char* upper;
        const char* lower;
    } shapes[] = {
        {R"("scaleX": 2)", R"("scaleX": 1)"},
        {R"("scaleX": 1, "scaleY": 3)", R"("scaleX": 1.5)"},
        {R"("scaleX": 1.5, "scaleY": 0.5, "shearY": 20)", R"("scaleX": 0.5, "scaleY": 2, "shearX": 10)"},
        // A second bone that does not take all of the first one's axes.
        {R"("scaleX": 2, "scaleY": 0.5)", R"("transform": "onlyTranslation")"},
        {R"("scaleX": 0.5, "scaleY": 2)", R"("transform": "noScale", "scaleX": 1.5)"},
        {R"("scaleX": 1.5, "shearY": 30)", R"("transform": "noRotationOrReflection")"},
        {R"("scaleX": 1.2)", R"("transform": "noScaleOrReflection")"},
    };
    const float targets[][2] = {{15, -5}, {-5, 12}, {8, 8}, {0, -14}};
    for (const auto& shape : shapes) {
        const std::string json = R"({"bones": [{"name": "root"},
            {"name": "upper", "parent": "root", "length": 10, )" +
                                 std::string(shape.upper) + R"(},
            {"name": "lower", "parent": "upper", "x": 10, "length": 10, )" +
                                 std::string(shape.lower) + R"(},
            {"name": "target", "parent": "root"}],
          "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}]})";
        const SkSkeletonData data = Read(json);
        for (const auto& t : targets) {
            for (bool bend : {true, false}) {
                SkSkeleton skeleton(&data);
                skeleton.bones[3].x = t[0];
                skeleton.bones[3].y = t[1];
                skeleton.ikConstraints[0].bendPositive = bend;
                skeleton.UpdateWorldTransform();
                const SkBone& lower = skeleton.bones[2];
                const std::string what = std::string(shape.upper) + " / " + shape.lower + " to " +
                                         std::to_string(t[0]) + "," + std::to_string(t[1]) + (bend ? " +" : " -");
                EXPECT_NEAR(lower.a * 10 + lower.worldX, t[0], 2e-3) << what;
                EXPECT_NEAR(lower.c * 10 + lower.worldY, t[1], 2e-3) << what;
                // The joint: counter-clockwise on screen of the line to the target (a negative
                // cross product with y down) when bent positive.
                const float cross = t[0] * lower.worldY - t[1] * lower.worldX;
                EXPECT_EQ(cross < 0.0f, bend) << what << " cross " << cross;
            }
        }
        // Out of reach: the tip on the line to the target, on its side of the root and short of it.
        SkSkeleton skeleton(&data);
        skeleton.bones[3].x = 30;
        skeleton.bones[3].y = -40;
        skeleton.UpdateWorldTransform();
        const SkBone& lower = skeleton.bones[2];
        const float tipX = lower.a * 10 + lower.worldX, tipY = lower.c * 10 + lower.worldY;
        EXPECT_NEAR(tipX * 4 + tipY * 3, 0.0f, 2e-3) << shape.upper << " / " << shape.lower;
        EXPECT_GT(tipX, 0.0f) << shape.upper << " / " << shape.lower;
        EXPECT_LT(tipX * tipX + tipY * tipY, 50.0f * 50.0f) << shape.upper << " / " << shape.lower;
    }
}

TEST(SkeletonPoseTest, OneBoneIkPointsAndChildrenFollow)
{
    const SkSkeletonData data = Read(R"({"bones": [
        {"name": "root", "scaleX": 2},
        {"name": "head", "parent": "root", "x": 5, "rotation": 30, "shearX": 10},
        {"name": "hat", "parent": "head", "x": 4},
        {"name": "target", "parent": "root", "x": 5, "y": 10}],
      "ik": [{"name": "look", "bones": ["head"], "target": "target", "mix": 1}]})");
    SkSkeleton skeleton(&data);
    skeleton.UpdateWorldTransform();
    // The head at (10, 0) turns its x axis (rotation + shear) straight down at (10, 10): -90.
    const SkBone &head = skeleton.bones[1], &hat = skeleton.bones[2];
    EXPECT_NEAR(head.appliedRotation + head.appliedShearX, -90.0f, 1e-3);
    EXPECT_NEAR(head.c / std::sqrt(head.a * head.a + head.c * head.c), 1.0f, 1e-4);
    // The hat, 4 along the head's x axis, was placed again after the head turned.
    EXPECT_NEAR(hat.worldX, 10.0f, 1e-3);
    EXPECT_NEAR(hat.worldY, 4.0f, 1e-3);
}

// A follower and its child, and a target turned 30 degrees, scaled 2 and 1.5, at (20, 5).
std::string TransformJson(const std::string& constraint)
{
    return R"({"bones": [
        {"name": "root"},
        {"name": "target", "parent": "root", "x": 20, "y": 5, "rotation": 30, "scaleX": 2, "scaleY": 1.5},
        {"name": "follower", "parent": "root", "x": -10, "rotation": 0},
        {"name": "tip", "parent": "follower", "x": 10}],
      "transform": [)" +
           constraint + "]}";
}

TEST(SkeletonPoseTest, TransformConstraintsMoveBonesTowardTheTarget)
{
    const float cs = std::cos(30 * kPi / 180), sn = std::sin(30 * kPi / 180);
    const Matrix target = {2 * cs, 1.5f * sn, -2 * sn, 1.5f * cs, 20, 5};
    struct Case
    {
        const char* constraint;
        Matrix follower;
    } cases[] = {
        // World space, every mix 1: the follower takes the target's transform.
        {R"({"name": "t", "bones": ["follower"], "target": "target"})", target},
        // Only translation, half way, to the point (2, 0) in the target's space.
        {R"({"name": "t", "bones": ["follower"], "target": "target", "x": 2, "rotateMix": 0, "scaleMix": 0,
             "shearMix": 0, "translateMix": 0.5})",
         {1, 0, 0, 1, (-10 + 20 + 4 * cs) * 0.5f, (5 - 4 * sn) * 0.5f}},
        // Only rotation, with an offset of 60: 90 degrees.
        {R"({"name": "t", "bones": ["follower"], "target": "target", "rotation": 60, "translateMix": 0,
             "scaleMix": 0, "shearMix": 0})",
         {0, 1, -1, 0, -10, 0}},
        // Local values: rotation 30, position (20, 5), scales 2 and 1.5.
        {R"({"name": "t", "bones": ["follower"], "target": "target", "local": true})", target},
        // Local and relative: the target's values added (rotation 30, position +(20, 5), scale x 2 and 1.5).
        {R"({"name": "t", "bones": ["follower"], "target": "target", "local": true, "relative": true})",
         {2 * cs, 1.5f * sn, -2 * sn, 1.5f * cs, 10, 5}},
    };
    for (const Case& c : cases) {
        const SkSkeletonData data = Read(TransformJson(c.constraint));
        SkSkeleton skeleton(&data);
        skeleton.UpdateWorldTransform();
        ExpectWorld(skeleton.bones[1], target, c.constraint);
        const SkBone &follower = skeleton.bones[2], &tip = skeleton.bones[3];
        ExpectWorld(follower, c.follower, c.constraint);
        // The child follows the moved bone.
        EXPECT_NEAR(tip.worldX, follower.a * 10 + follower.worldX, 1e-3) << c.constraint;
        EXPECT_NEAR(tip.worldY, follower.c * 10 + follower.worldY, 1e-3) << c.constraint;
    }
    // After a world-space constraint the applied values describe the new transform.
    const SkSkeletonData data = Read(TransformJson(cases[0].constraint));
    SkSkeleton skeleton(&data);
    skeleton.UpdateWorldTransform();
    const SkBone& follower = skeleton.bones[2];
    EXPECT_NEAR(follower.appliedRotation, 30.0f, 1e-3);
    EXPECT_NEAR(follower.appliedScaleX, 2.0f, 1e-4);
    EXPECT_NEAR(follower.appliedScaleY, 1.5f, 1e-4);
    EXPECT_NEAR(follower.appliedShearY, 0.0f, 1e-3);
    EXPECT_NEAR(follower.appliedX, 20.0f, 1e-3);
    EXPECT_NEAR(follower.appliedY, 5.0f, 1e-3);
}

TEST(SkeletonPoseTest, ConstraintsRunInTheirOrder)
{
    // "point" turns the target bone down at the goal; "copy" gives the follower the target's
    // turn. Run first, "copy" sees the target unturned.
    auto followerTurn = [](int copyOrder) {
        const std::string json = R"({"bones": [
            {"name": "root"},
            {"name": "target", "parent": "root"},
            {"name": "goal", "parent": "root", "y": 10},
            {"name": "follower", "parent": "root", "x": 30}],
          "ik": [{"name": "point", "order": 1, "bones": ["target"], "target": "goal"}],
          "transform": [{"name": "copy", "order": )" +
                                 std::to_string(copyOrder) + R"(, "bones": ["follower"],
                         "target": "target", "translateMix": 0}]})";
        const SkSkeletonData data = Read(json);
        SkSkeleton skeleton(&data);
        skeleton.UpdateWorldTransform();
        return skeleton.bones[3].appliedRotation;
    };
    EXPECT_NEAR(followerTurn(2), -90.0f, 1e-3);
    EXPECT_NEAR(followerTurn(0), 0.0f, 1e-3);
}

// Three 10-pixel bones in a chain, and a path on the root: along x from (0, 0) to (30, 0), then
// down to (30, 30) (straight curves, control points at the thirds); or, closed, round the square
// (0, 0) - (30, 30).
std::string PathJson(const std::string& modes, bool closed)
{
    const std::string vertices =
        closed ? "[0, 0, 10, 0, 20, 0, 30, 0, 30, 10, 30, 20, 30, 30, 20, 30, 10, 30, 0, 30, 0, 20, 0, 10]"
               : "[0, 0, 10, 0, 20, 0, 30, 0, 30, 10, 30, 20, 30, 30]";
    return R"({"bones": [{"name": "root"}, {"name": "b1", "parent": "root", "length": 10},
        {"name": "b2", "parent": "b1", "x": 10, "length": 10}, {"name": "b3", "parent": "b2", "x": 10, "length": 10}],
      "slots": [{"name": "track", "bone": "root", "attachment": "line"}],
      "skins": {"default": {"track": {"line": {"type": "path", "closed": )" +
           std::string(closed ? "true" : "false") + R"(, "vertices": )" + vertices + R"(}}}},
      "path": [{"name": "follow", "bones": ["b1", "b2", "b3"], "target": "track", )" +
           modes + "}]}";
}

TEST(SkeletonPoseTest, PathConstraintsPlaceBonesAlongThePath)
{
    const float r = 0.70710678f;
    struct Case
    {
        const char* modes;
        bool closed;
        float places[3][2]; // world positions of the three bones
        float turns[3];     // their x axes' turns
        float firstScale;   // the first bone's x axis length
    } cases[] = {
        {R"("positionMode": "fixed", "position": 25)", false, {{25, 0}, {30, 5}, {30, 15}}, {0, -90, -90}, 1},
        {R"("positionMode": "fixed", "position": 25, "rotateMode": "chain")",
         false,
         {{25, 0}, {30, 5}, {30, 15}},
         {-45, -90, -90},
         1},
        {R"("positionMode": "fixed", "position": 25, "rotateMode": "chainScale")",
         false,
         {{25, 0}, {30, 5}, {30, 15}},
         {-45, -90, -90},
         r},
        {R"("position": 0.25)", false, {{15, 0}, {25, 0}, {30, 5}}, {0, 0, -90}, 1},
        {R"("position": 0.25, "spacingMode": "percent", "spacing": 0.1)",
         false,
         {{15, 0}, {21, 0}, {27, 0}},
         {0, 0, 0},
         1},
        {R"("positionMode": "fixed", "position": 4, "spacingMode": "fixed", "spacing": 2, "rotation": 30)",
         false,
         {{4, 0}, {6, 0}, {8, 0}},
         {30, 30, 30},
         1},
        // An open path stops at its end.
        {R"("positionMode": "fixed", "position": 50)", false, {{30, 20}, {30, 30}, {30, 30}}, {-90, -90, -90}, 1},
        // Half moved and half turned from the setup pose (the chain along x from the root): b1
        // half way to (25, 0); b2, then at (22.5, 0), half way to (30, 5) and half turned to
        // -90; b3, then 10 along b2's -45 at (33.32, 9.57), half way to (30, 15), half turned
        // from -45 to -90.
        {R"("positionMode": "fixed", "position": 25, "translateMix": 0.5, "rotateMix": 0.5)",
         false,
         {{12.5f, 0}, {26.25f, 2.5f}, {(33.3210678f + 30) / 2, (9.5710678f + 15) / 2}},
         {0, -45, -67.5f},
         1},
        // A closed path wraps: 115 of 120 lies on the left side going up, 125 at (5, 0).
        {R"("positionMode": "fixed", "position": 115)", true, {{0, 5}, {5, 0}, {15, 0}}, {90, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        const SkSkeletonData data = Read(PathJson(c.modes, c.closed));
        SkSkeleton skeleton(&data);
        skeleton.UpdateWorldTransform();
        for (size_t i = 0; i < 3; ++i) {
            const SkBone& b = skeleton.bones[i + 1];
            const std::string what = std::string(c.modes) + " bone " + std::to_string(i + 1);
            EXPECT_NEAR(b.worldX, c.places[i][0], 2e-3) << what;
            EXPECT_NEAR(b.worldY, c.places[i][1], 2e-3) << what;
            EXPECT_NEAR(std::atan2(-b.c, b.a) * 180 / kPi, c.turns[i], 2e-2) << what;
        }
        const SkBone& first = skeleton.bones[1];
        EXPECT_NEAR(std::sqrt(first.a * first.a + first.c * first.c), c.firstScale, 1e-3) << c.modes;
    }
    // Without a path on the slot the bones keep their pose.
    const SkSkeletonData data = Read(PathJson(R"("position": 0.5)", false));
    SkSkeleton skeleton(&data);
    skeleton.slots[0].attachment = nullptr;
    skeleton.UpdateWorldTransform();
    EXPECT_NEAR(skeleton.bones[3].worldX, 20.0f, 1e-4);
    EXPECT_NEAR(skeleton.bones[3].worldY, 0.0f, 1e-4);
}

TEST(SkeletonPoseTest, ColourAndConstraintKeysAnimateAndMix)
{
    const SkSkeletonData data = Read(R"({"bones": [
        {"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
        {"name": "lower", "parent": "upper", "x": 10, "length": 10}, {"name": "target", "parent": "root", "x": 10, "y": -10},
        {"name": "follower", "parent": "root"}, {"name": "rider", "parent": "root"}],
      "slots": [{"name": "s", "bone": "root", "color": "ff0000ff"}, {"name": "rail", "bone": "root", "attachment": "line"}],
      "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}],
      "transform": [{"name": "copy", "bones": ["follower"], "target": "target"}],
      "path": [{"name": "ride", "bones": ["rider"], "target": "rail", "positionMode": "fixed"}],
      "skins": {"default": {"rail": {"line": {"type": "path", "vertices": [0, 0, 10, 0, 20, 0, 30, 0]}}}},
      "animations": {
        "fade": {
          "slots": {"s": {"color": [{"time": 0, "color": "ff0000ff"}, {"time": 1, "color": "0000ff00"}]},
                    "rail": {"twoColor": [{"time": 0, "light": "ffffffff", "dark": "000000"},
                                          {"time": 1, "light": "00ff00ff", "dark": "ff0000"}]}},
          "ik": {"reach": [{"time": 0, "mix": 1}, {"time": 0.4, "mix": 0, "bendPositive": false}, {"time": 1, "mix": 0}]},
          "transform": {"copy": [{"time": 0, "rotateMix": 0, "translateMix": 0, "scaleMix": 0, "shearMix": 0},
                                 {"time": 1, "rotateMix": 1, "translateMix": 0.5, "scaleMix": 1, "shearMix": 1}]},
          "path": {"ride": {"position": [{"time": 0, "position": 0}, {"time": 1, "position": 30}],
                            "spacing": [{"time": 0, "spacing": 4}],
                            "mix": [{"time": 0, "rotateMix": 1, "translateMix": 1}, {"time": 1, "rotateMix": 0, "translateMix": 0}]}}
        },
        "still": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}]}}}
      }})");
    SkSkeleton skeleton(&data);
    SkAnimationState state(&data);
    const int32_t fade = data.FindAnimation("fade"), still = data.FindAnimation("still");
    state.SetAnimation(0, fade, false);
    state.Update(0.2f, nullptr);
    state.Apply(&skeleton);
    // At 0.2 s: the ik mix half way from 1 to 0, the bend still the first key's.
    EXPECT_NEAR(skeleton.ikConstraints[0].mix, 0.5f, 1e-5);
    EXPECT_TRUE(skeleton.ikConstraints[0].bendPositive);
    skeleton.UpdateWorldTransform();
    EXPECT_NEAR(skeleton.bones[1].appliedRotation, 45.0f, 1e-3); // half of the full reach's 90
    state.Update(0.3f, nullptr);
    state.Apply(&skeleton);
    // At 0.5 s.
    EXPECT_EQ(skeleton.slots[0].colour, 0x80800080u); // red to blue, opaque to clear, half way
    EXPECT_EQ(skeleton.slots[1].colour, 0xFF80FF80u);
    EXPECT_EQ(skeleton.slots[1].dark, 0x000080u);
    EXPECT_NEAR(skeleton.ikConstraints[0].mix, 0.0f, 1e-5);
    EXPECT_FALSE(skeleton.ikConstraints[0].bendPositive);
    EXPECT_NEAR(skeleton.transformConstraints[0].rotateMix, 0.5f, 1e-5);
    EXPECT_NEAR(skeleton.transformConstraints[0].translateMix, 0.25f, 1e-5);
    EXPECT_NEAR(skeleton.pathConstraints[0].position, 15.0f, 1e-4);
    EXPECT_NEAR(skeleton.pathConstraints[0].spacing, 4.0f, 1e-5);
    EXPECT_NEAR(skeleton.pathConstraints[0].rotateMix, 0.5f, 1e-5);
    skeleton.UpdateWorldTransform();
    EXPECT_NEAR(skeleton.bones[5].worldX, 7.5f, 1e-3); // half way to 15 along the path
    // Mixing into an animation without constraint keys moves the values back toward the data's.
    state.SetMix(fade, still, 1.0f);
    state.SetAnimation(0, still, true);
    state.Update(0.25f, nullptr);
    state.Apply(&skeleton);
    // "fade" runs on to 0.75 s (path position 22.5) and weighs three quarters; the data's 0.
    EXPECT_NEAR(skeleton.pathConstraints[0].position, 22.5f * 0.75f, 1e-3);
    EXPECT_NEAR(skeleton.ikConstraints[0].mix, 0.25f, 1e-5);
    EXPECT_FALSE(skeleton.ikConstraints[0].bendPositive);
    // The keys' damage is refused: a missing constraint.
    for (const char* kind : {"ik", "transform", "path"}) {
        const std::string json = std::string(R"({"bones": [{"name": "root"}], "animations": {"a": {")") + kind +
                                 R"(": {"ghost": []}}}})";
        SkSkeletonData refused;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(json.data(), json.size(), kAtlas, std::strlen(kAtlas), &refused, &error));
        EXPECT_NE(error.find(std::string("missing ") + kind + " constraint \"ghost\""), std::string::npos) << error;
    }
}

TEST(SkeletonPoseTest, DeformKeysMoveMeshVertices)
{
    // A plain mesh on the arm, and a mesh whose third vertex hangs half on the root, half on the
    // arm (10 to its right); "squash" moves the first mesh's second vertex 10 right and the
    // weighted vertex's root-bound point by (2, 2).
    const char* json = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
      "slots": [{"name": "s", "bone": "arm", "attachment": "m"}, {"name": "w", "bone": "arm", "attachment": "wm"}],
      "skins": {"default": {
        "s": {"m": {"type": "mesh", "path": "body", "vertices": [0, -4, 20, -4, 20, 4, 0, 4],
                    "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0]},
              "other": {"type": "mesh", "path": "body", "vertices": [0, 0, 1, 0, 1, 1, 0, 1],
                        "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0]}},
        "w": {"wm": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 1, 1],
                     "vertices": [1, 0, 0, 0, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.5, 1, 0, 4, 0.5],
                     "triangles": [0, 1, 2]}}}},
      "animations": {"squash": {"deform": {
        "s": {"m": [{"time": 0}, {"time": 1, "offset": 2, "vertices": [10, 0]}]},
        "w": {"wm": [{"time": 0}, {"time": 1, "offset": 4, "vertices": [2, 2]}]}}}}})";
    const SkSkeletonData data = Read(json);
    SkSkeleton skeleton(&data);
    SkAnimationState state(&data);
    state.SetAnimation(0, data.FindAnimation("squash"), false);
    state.Update(0.5f, nullptr);
    state.Apply(&skeleton);
    skeleton.UpdateWorldTransform();
    std::vector<float> world;
    skeleton.ComputeWorldVertices(0, &world);
    const std::vector<float> plain = {10, -4, 35, -4, 30, 4, 10, 4}; // the second vertex 5 further right
    ASSERT_EQ(world.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_NEAR(world[i], plain[i], 1e-4) << i;
    skeleton.ComputeWorldVertices(1, &world);
    // The third vertex: half of (4 + 1, 4 + 1) on the root, half of (0, 4) on the arm at (10, 0).
    const std::vector<float> weighted = {0, 0, 15, 0, 7.5f, 4.5f};
    ASSERT_EQ(world.size(), weighted.size());
    for (size_t i = 0; i < weighted.size(); ++i)
        EXPECT_NEAR(world[i], weighted[i], 1e-4) << i;
    // Another attachment in the slot is left alone.
    skeleton.slots[0].attachment = data.skins[0].Find(0, "other");
    state.Apply(&skeleton);
    skeleton.UpdateWorldTransform();
    skeleton.ComputeWorldVertices(0, &world);
    EXPECT_NEAR(world[2], 11.0f, 1e-4);
    // Offsets that name no attachment with vertices, or run past its coordinates, are refused.
    for (const auto& [from, to, message] : std::vector<std::array<std::string, 3>>{
             {R"("s": {"m": [{"time": 0},)", R"("s": {"ghost": [{"time": 0},)", "deforms \"ghost\""},
             {R"("offset": 2, "vertices": [10, 0])", R"("offset": 7, "vertices": [10, 0])", "damaged vertex offsets"},
             {R"("offset": 2, "vertices": [10, 0])", R"("offset": 1.5, "vertices": [10])", "damaged vertex offsets"},
             {R"("deform": {
        "s")",
              R"("deform": {
        "nowhere")",
              "missing slot \"nowhere\""}}) {
        std::string damaged = json;
        ASSERT_NE(damaged.find(from), std::string::npos) << from;
        damaged.replace(damaged.find(from), from.size(), to);
        SkSkeletonData refused;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(damaged.data(), damaged.size(), kAtlas, std::strlen(kAtlas), &refused, &error))
            << to;
        EXPECT_NE(error.find(message), std::string::npos) << to << ": " << error;
    }
}

TEST(SkeletonPoseTest, DrawOrderKeysReorderTheSlots)
{
    // Three overlapping squares; from 0.5 s "a" is drawn two places later (on top), from 1 s
    // "c" one place earlier.
    const char* json = R"({"bones": [{"name": "root"}],
      "slots": [{"name": "a", "bone": "root", "attachment": "q"}, {"name": "b", "bone": "root", "attachment": "q"},
                {"name": "c", "bone": "root", "attachment": "q"}],
      "skins": {"default": {"a": {"q": {"path": "body", "width": 10, "height": 10}},
                            "b": {"q": {"path": "body", "width": 10, "height": 10}},
                            "c": {"q": {"path": "body", "width": 10, "height": 10}}}},
      "animations": {"shuffle": {"drawOrder": [{"time": 0.5, "offsets": [{"slot": "a", "offset": 2}]},
                                               {"time": 1, "offsets": [{"slot": "c", "offset": -1}]},
                                               {"time": 1.5}]}}})";
    const SkSkeletonData data = Read(json);
    const struct
    {
        float time;
        std::vector<int32_t> order;
    } cases[] = {{0.2f, {0, 1, 2}}, {0.6f, {1, 2, 0}}, {1.2f, {0, 2, 1}}, {1.6f, {0, 1, 2}}};
    for (const auto& c : cases) {
        SkSkeleton skeleton(&data);
        SkAnimationState state(&data);
        state.SetAnimation(0, data.FindAnimation("shuffle"), false);
        state.Update(c.time, nullptr);
        state.Apply(&skeleton);
        EXPECT_EQ(skeleton.drawOrder, c.order) << c.time;
    }
    // Each damaged key is refused: a place past the last, a slot moved twice, a missing slot,
    // two slots moved to one place.
    for (const char* offsets :
         {R"([{"slot": "a", "offset": 3}])", R"([{"slot": "a", "offset": 1}, {"slot": "a", "offset": 2}])",
          R"([{"slot": "d", "offset": 1}])", R"([{"slot": "a", "offset": 1}, {"slot": "c", "offset": -1}])"}) {
        std::string damaged = json;
        const std::string from = R"([{"slot": "a", "offset": 2}])";
        damaged.replace(damaged.find(from), from.size(), offsets);
        SkSkeletonData refused;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(damaged.data(), damaged.size(), kAtlas, std::strlen(kAtlas), &refused, &error))
            << offsets;
        EXPECT_NE(error.find("drawing-order key"), std::string::npos) << offsets << ": " << error;
    }
}

double Area(const std::vector<float>& polygon)
{
    double area = 0;
    const size_t n = polygon.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        area += double(polygon[2 * j]) * polygon[2 * i + 1] - double(polygon[2 * i]) * polygon[2 * j + 1];
    return area / 2;
}

double TrianglesArea(const std::vector<float>& vertices, const std::vector<uint16_t>& triangles)
{
    double total = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        std::vector<float> tri;
        for (size_t k = 0; k < 3; ++k)
            tri.insert(tri.end(), {vertices[2 * triangles[t + k]], vertices[2 * triangles[t + k] + 1]});
        total += std::fabs(Area(tri));
    }
    return total;
}

TEST(SkeletonPoseTest, ClippingPolygonsSplitIntoConvexPartsAndCutTriangles)
{
    struct Case
    {
        const char* what;
        std::vector<float> polygon;
        double area; // of the polygon, 0 when it hides everything
    } cases[] = {
        {"square", {0, 0, 10, 0, 10, 10, 0, 10}, 100},
        {"square the other way", {0, 0, 0, 10, 10, 10, 10, 0}, 100},
        {"L", {0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20}, 300},
        {"star", {10, 0, 12, 8, 20, 10, 12, 12, 10, 20, 8, 12, 0, 10, 8, 8}, 4 * 2 * 10 * 0.5 + 0},
        {"repeated corners", {0, 0, 0, 0, 10, 0, 10, 10, 0, 10, 0, 0}, 100},
        {"a line", {0, 0, 5, 5, 10, 10}, 0},
        {"two corners", {0, 0, 10, 0}, 0},
        {"not finite", {0, 0, 10, 0, std::nanf(""), 10}, 0},
        {"many corners on a line", {0, 0, 5, 0, 10, 0, 10, 5, 10, 10, 5, 10, 0, 10, 0, 5}, 100},
        // Crossing itself: a bow tie's two halves cancel out (nothing shows); a crossed quad with
        // area left clips to convex pieces without a fault (area not checked).
        {"bow tie", {0, 0, 10, 10, 10, 0, 0, 10}, 0},
        {"crossed", {0, 0, 20, 0, 20, 10, 5, -5, 0, 10}, -1},
    };
    // The star: a square 8..12 and four spikes of base 4 and height 8 - plus the square.
    cases[3].area = 16 + 4 * (4 * 8 * 0.5);
    for (const Case& c : cases) {
        std::vector<std::vector<float>> parts;
        SkPolygon_ConvexParts(c.polygon.data(), c.polygon.size() / 2, &parts);
        double total = 0;
        for (const std::vector<float>& part : parts) {
            // Each part convex and wound the same way.
            const size_t n = part.size() / 2;
            for (size_t i = 0; i < n; ++i) {
                const float* a = &part[2 * i];
                const float* b = &part[2 * ((i + 1) % n)];
                const float* p = &part[2 * ((i + 2) % n)];
                EXPECT_GE((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]), 0.0f) << c.what;
            }
            total += Area(part);
        }
        if (c.area >= 0) {
            EXPECT_NEAR(total, c.area, 1e-3) << c.what;
        }
        if (c.polygon.size() == 12 && c.area == 300) {
            EXPECT_EQ(parts.size(), 2u) << "an L is two convex parts";
        }

        // A quad of two triangles over everything, cut to the polygon, covers the polygon's area;
        // u runs 0..1 across x = -50..50, so every cut corner keeps u = (x + 50) / 100.
        SkClipper clipper;
        clipper.Start(c.polygon.data(), c.polygon.size() / 2, 3);
        EXPECT_TRUE(clipper.Active());
        const float quad[8] = {-50, -50, 50, -50, 50, 50, -50, 50};
        const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        const uint16_t triangles[6] = {0, 1, 2, 2, 3, 0};
        std::vector<float> outVertices, outUvs;
        std::vector<uint16_t> outTriangles;
        clipper.ClipTriangles(quad, uvs, triangles, 6, &outVertices, &outUvs, &outTriangles);
        if (c.area >= 0) {
            EXPECT_NEAR(TrianglesArea(outVertices, outTriangles), c.area, 1e-2) << c.what;
        }
        for (size_t i = 0; i + 1 < outVertices.size(); i += 2) {
            EXPECT_NEAR(outUvs[i], (outVertices[i] + 50) / 100, 1e-5) << c.what;
            EXPECT_NEAR(outUvs[i + 1], (outVertices[i + 1] + 50) / 100, 1e-5) << c.what;
        }
        // Clipping lasts until its end slot.
        clipper.EndAfter(2);
        EXPECT_TRUE(clipper.Active());
        clipper.EndAfter(3);
        EXPECT_FALSE(clipper.Active());
    }
}

TEST(SkeletonPoseTest, DamagedConstraintsAndClippingAreRefusedWithAMessage)
{
    const std::string bones = R"("bones": [{"name": "root"}, {"name": "a", "parent": "root"},
        {"name": "b", "parent": "a"}, {"name": "c", "parent": "root"}])";
    const std::string slots = R"("slots": [{"name": "s", "bone": "a"}])";
    const struct
    {
        std::string rest;
        const char* message;
    } cases[] = {
        {R"("ik": [{"name": "k", "bones": ["a", "nobody"], "target": "c"}])", "names the missing bone \"nobody\""},
        {R"("ik": [{"name": "k", "bones": ["a"], "target": "ghost"}])", "missing target bone \"ghost\""},
        {R"("ik": [{"name": "k", "bones": [], "target": "c"}])", "has no bones"},
        {R"("ik": [{"name": "k", "bones": ["a", "b", "c"], "target": "root"}])", "more than two bones"},
        {R"("ik": [{"name": "k", "bones": ["a", "c"], "target": "root"}])", "not the first one's child"},
        {R"("ik": [{"name": "k", "bones": ["a"], "target": "a"}])", "moves its own target"},
        {R"("ik": [{"name": "k", "bones": ["a"], "target": "c"}], "transform": [{"name": "k", "bones": ["a"], "target": "c"}])",
         "without a name of its own"},
        {R"("transform": [{"name": "t", "bones": ["a", 7], "target": "c"}])",
         "transform constraint \"t\" names the missing bone"},
        {R"("skins": {"default": {"s": {"m": {"type": "clipping", "vertices": [0, 0, 10, 0]}}}})",
         "clipping attachment \"m\" has fewer than 3 vertices"},
        {R"("skins": {"default": {"s": {"m": {"type": "clipping", "end": "nowhere", "vertices": [0, 0, 10, 0, 0, 10]}}}})",
         "ends at a missing slot"},
        {R"("skins": {"default": {"s": {"m": {"type": "clipping", "vertexCount": 3, "vertices": [1, 9, 0, 0, 1]}}}})",
         "damaged bone weights"},
        {R"("skins": {"default": {"s": {"p": {"type": "path", "vertices": [0, 0, 1, 0, 2, 0, 3, 0, 4, 0]}}}})",
         "path attachment \"p\" has 5 points"},
        {R"("skins": {"default": {"s": {"p": {"type": "path", "closed": true, "vertices": [0, 0, 1, 0, 2, 0, 3, 0]}}}})",
         "has 4 points"},
        {R"("path": [{"name": "p", "bones": ["c"], "target": "nowhere"}])", "names the missing slot \"nowhere\""},
        {R"("path": [{"name": "p", "bones": ["c"], "target": "s", "rotateMode": "spin"}])",
         "unknown rotateMode \"spin\""},
        {R"("path": [{"name": "p", "bones": ["c", "a"], "target": "s"}])", "moves the bone its path hangs on"},
        {R"("path": [{"name": "p", "bones": ["c", "zz"], "target": "s"}])",
         "path constraint \"p\" names the missing bone"},
    };
    for (const auto& c : cases) {
        const std::string json = "{" + bones + ", " + slots + ", " + c.rest + "}";
        SkSkeletonData data;
        std::string error;
        EXPECT_FALSE(SkSkeletonData_Read(json.data(), json.size(), kAtlas, std::strlen(kAtlas), &data, &error))
            << c.rest;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.rest << ": " << error;
    }
    const std::string unknown = R"({"bones": [{"name": "root", "transform": "sideways"}]})";
    SkSkeletonData data;
    std::string error;
    EXPECT_FALSE(SkSkeletonData_Read(unknown.data(), unknown.size(), kAtlas, std::strlen(kAtlas), &data, &error));
    EXPECT_NE(error.find("unknown transform \"sideways\""), std::string::npos) << error;
    // A weighted clipping polygon and a slot's dark colour are read.
    const std::string good = "{" + bones + R"(, "slots": [{"name": "s", "bone": "a", "dark": "ff8000"}],
        "skins": {"default": {"s": {"m": {"type": "clipping", "vertexCount": 3,
            "vertices": [1, 1, 0, 0, 1, 1, 1, 10, 0, 1, 2, 1, 0, 10, 0.5, 3, 0, 10, 0.5]}}}}})";
    SkSkeletonData read;
    ASSERT_TRUE(SkSkeletonData_Read(good.data(), good.size(), kAtlas, std::strlen(kAtlas), &read, &error)) << error;
    EXPECT_TRUE(read.slots[0].hasDark);
    EXPECT_EQ(read.slots[0].dark, 0x0080FFu);
    ASSERT_EQ(read.skins.size(), 1u);
    const SkAttachment& clip = read.skins[0].attachments[0].second;
    EXPECT_EQ(clip.type, SkAttachment_Clipping);
    EXPECT_EQ(clip.endSlot, -1);
    SkSkeleton skeleton(&read);
    skeleton.bones[3].x = 100;
    skeleton.UpdateWorldTransform();
    skeleton.slots[0].attachment = &clip;
    std::vector<float> world;
    skeleton.ComputeWorldVertices(0, &world);
    const std::vector<float> expected = {0, 0, 10, 0, 50, 10}; // the third corner half on a, half on c
    ASSERT_EQ(world.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(world[i], expected[i], 1e-4) << i;
}

} // namespace
