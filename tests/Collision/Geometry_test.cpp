/*
 * Checks bounding boxes, rounding, and hits of points, rectangles, ellipses, lines and other
 * instances against a sprite's box, its turned box or its pixel mask. The fixture defines four
 * sprites that differ in origin, rotation, precision and frame count, and the tests place
 * instances of one object with them. Box edges are whole pixels and inclusive, yet a pixel covers
 * the span up to the next whole number, so a right edge of 107 still catches 107.9 but not 108.
 * The last argument of the shape tests asks for pixel precision, which is left off until the final
 * test.
 */
#include <cmath>
#include <limits>

#include "CollisionFixture.h"

namespace {

class Geometry : public CollisionTest
{
protected:
    void SetUp() override
    {
        // The base set-up empties the collision tree and prepares the room, so it has to run
        // before the object and the sprites are added.
        CollisionTest::SetUp();
        Object_Add(0, "thing", -1);
        // With its origin in the middle, this sprite reaches 8 pixels left and 7 right of its
        // position, so at (100, 50) its box is 92..107 by 42..57, the box used in most tests
        // below.
        CollisionSprite_Define(kBlock, MakeSprite(16, 16, 8, 8));
        CollisionSprite turning = MakeSprite(20, 20, 10, 10);
        turning.rotatedRect = true;
        CollisionSprite_Define(kTurning, turning);
        CollisionSprite precise = MakeSprite(16, 16, 0, 0);
        precise.preciseMask = true;
        CollisionSprite_Define(kPrecise, precise);
        CollisionSprite empty = MakeSprite(16, 16, 0, 0);
        // The box stays a full 16 x 16, so a miss with this sprite comes from the missing frames
        // and not from its size.
        empty.frameCount = 0;
        CollisionSprite_Define(kNoFrames, empty);
    }

    static constexpr int32_t kBlock = 0, kTurning = 1, kPrecise = 2, kNoFrames = 3;
};

TEST_F(Geometry, BoundingBoxesRoundTiesToEvenAndFollowScaleMirrorAndAngle)
{
    struct Case
    {
        const char* what;
        int32_t sprite;
        float x, y, xscale, yscale, angle;
        int32_t left, top, right, bottom;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected right and bottom edges match rounding the edge one past the last pixel and then
    // subtracting one: at x = 100.5 that is 108.5, rounded to 108, giving 107. At 45 degrees the
    // half width 8 grows to about 11.3, giving -11..10.
    const Case cases[] = {
        {"no sprite: the truncated position", -1, 10.7f, 3.2f, 1, 1, 0, 10, 3, 10, 3},
        {"no sprite, negative position truncates towards zero", -1, -10.7f, -3.2f, 1, 1, 0, -10, -3, -10, -3},
        {"92.5 rounds to the even 92", kBlock, 100.5f, 50.0f, 1, 1, 0, 92, 42, 107, 57},
        {"93.5 rounds to the even 94", kBlock, 101.5f, 50.0f, 1, 1, 0, 94, 42, 109, 57},
        {"scale 2 doubles about the origin", kBlock, 100, 50, 2, 2, 0, 84, 34, 115, 65},
        {"a negative x scale mirrors and keeps left <= right", kBlock, 100.5f, 50, -1, 1, 0, 92, 42, 107, 57},
        {"a negative y scale mirrors vertically", kBlock, 100, 50.5f, 1, -1, 0, 92, 42, 107, 57},
        {"a quarter turn of a square keeps its box", kBlock, 100, 50, 1, 1, 90, 92, 42, 107, 57},
        {"a wide box turned a quarter becomes tall", kTurning, 0, 0, 2, 1, 90, -10, -20, 9, 19},
        {"45 degrees widens the box", kBlock, 0, 0, 1, 1, 45, -11, -11, 10, 10},
        {"a NaN angle gives the unturned box", kBlock, 100, 50, 1, 1, nan, 92, 42, 107, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance* instance = NewInstance(0, m_nextId++);
        instance->m_x = c.x;
        instance->m_y = c.y;
        instance->m_spriteIndex = c.sprite;
        instance->m_imageXScale = c.xscale;
        instance->m_imageYScale = c.yscale;
        instance->m_imageAngle = c.angle;
        // Fields are written directly here, so the flag is set by hand; the last check of the loop
        // then shows that computing the box cleared it.
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        Compute_BoundingBox(instance, false);
        ExpectBox(instance, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(instance->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    }
}

TEST_F(Geometry, RoundingIsToNearestEvenAndSaturates)
{
    // Halves go to the even neighbour: rounding them upwards would give 1 here and 3 for 2.5.
    EXPECT_EQ(Collision_Round(0.5f), 0);
    EXPECT_EQ(Collision_Round(1.5f), 2);
    EXPECT_EQ(Collision_Round(2.5f), 2);
    EXPECT_EQ(Collision_Round(-0.5f), 0);
    EXPECT_EQ(Collision_Round(-1.5f), -2);
    EXPECT_EQ(Collision_Round(2.4999998f), 2);
    // Converting a float outside the int32_t range is undefined in C++, so such values have to be
    // caught before the conversion; they give the nearest limit, and NaN gives 0.
    EXPECT_EQ(Collision_Round(3e10f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Collision_Round(-3e10f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Collision_Round(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(Geometry, ThePreciseFlagFollowsTheMaskSpriteAndMaskIndexWins)
{
    CInstance* instance = NewInstance(0, m_nextId++);
    instance->m_spriteIndex = kPrecise;
    Compute_BoundingBox(instance, false);
    EXPECT_NE(instance->m_instanceFlags & kInstancePreciseMask, 0u);
    instance->m_maskIndex = kBlock; // the mask decides over the sprite
    // Assigning the mask field does not update the box or the flag by itself, so the box is
    // computed again before checking.
    Compute_BoundingBox(instance, false);
    EXPECT_EQ(instance->m_instanceFlags & kInstancePreciseMask, 0u);
    // The precise sprite has its origin at the corner, so a box centred on the position shows that
    // the mask sprite supplied the shape as well as the flag.
    ExpectBox(instance, -8, -8, 7, 7);
}

TEST_F(Geometry, PointsHitTheHalfOpenPixelSpanOfTheBox)
{
    CInstance* instance = Spawn(0, 100, 50, kBlock); // box 92..107 x 42..57
    const float edge = 108.0f;
    // The largest float below 108, still inside the last pixel column.
    EXPECT_TRUE(instance->CollidePoint(std::nextafter(edge, 0.0f), 50, false));
    EXPECT_FALSE(instance->CollidePoint(edge, 50, false));
    EXPECT_TRUE(instance->CollidePoint(92, 42, false));
    EXPECT_FALSE(instance->CollidePoint(std::nextafter(92.0f, 0.0f), 50, false));
    EXPECT_FALSE(instance->CollidePoint(100, 58, false));
    // A sprite without frames, or none at all, never collides.
    instance->SetSpriteIndex(kNoFrames);
    EXPECT_FALSE(instance->CollidePoint(100, 50, false));
    instance->SetSpriteIndex(-1);
    EXPECT_FALSE(instance->CollidePoint(100, 50, false));
    // Destroyed instances are never hit.
    instance->SetSpriteIndex(kBlock);
    // The sprite with frames is put back first, so the flag alone explains the miss.
    instance->m_instanceFlags |= INSTANCE_DESTROYED;
    EXPECT_FALSE(instance->CollidePoint(100, 50, false));
}

TEST_F(Geometry, TheTestsRecomputeADirtyBoxFirst)
{
    CInstance* instance = Spawn(0, 100, 50, kBlock);
    instance->SetPosition(300, 50);
    // The stored box is still the one from (100, 50) at this point, so a hit at the new place
    // needs the box to be recomputed inside the test.
    EXPECT_TRUE(instance->CollidePoint(300, 50, false));
    // Covers the old place, which has to miss after the move.
    EXPECT_FALSE(instance->CollideRectangle(90, 40, 110, 60, false));
    ExpectBox(instance, 292, 42, 307, 57);
}

TEST_F(Geometry, RectanglesInEitherCornerOrderAndTheirEdges)
{
    CInstance* instance = Spawn(0, 100, 50, kBlock); // 92..107 x 42..57
    // Reaches just the top left pixel of the box; the next check gives the same corners in
    // reverse.
    EXPECT_TRUE(instance->CollideRectangle(0, 0, 92, 42, false));
    EXPECT_TRUE(instance->CollideRectangle(92, 42, 0, 0, false));
    // Stops a tenth short of column 92, while a start at 107.9 still falls in the span of column
    // 107.
    EXPECT_FALSE(instance->CollideRectangle(0, 0, 91.9f, 100, false));
    EXPECT_TRUE(instance->CollideRectangle(107.9f, 57.9f, 200, 200, false));
    EXPECT_FALSE(instance->CollideRectangle(108, 0, 200, 200, false));
}

TEST_F(Geometry, EllipsesTestTheBoxCornersAndFlatOnesAreRectangles)
{
    CInstance* instance = Spawn(0, 100, 50, kBlock); // 92..107 x 42..57
    // The ellipse in (60, 10)-(94, 44) reaches its corner region but not the box corner (92, 42).
    EXPECT_FALSE(instance->CollideEllipse(60, 10, 94, 44, false));
    // The same bounds hit as a rectangle, so the miss above comes from the curve: the centre is
    // (77, 27) with radius 17, and the corner lies 15 away on both axes, with 225 + 225 above 289.
    EXPECT_TRUE(instance->CollideRectangle(60, 10, 94, 44, false));
    // A bigger one covers the corner.
    EXPECT_TRUE(instance->CollideEllipse(40, 0, 120, 60, false));
    // Centre inside the column span: the box test decides.
    EXPECT_TRUE(instance->CollideEllipse(95, 0, 105, 43, false));
    // x1 = x2 (flat) answers as the rectangle of the same arguments, in and out.
    for (const float x : {91.0f, 92.0f, 100.0f, 107.5f, 108.0f}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(instance->CollideEllipse(x, 0, x, 100, false), instance->CollideRectangle(x, 0, x, 100, false));
        // Subtracting 50 turns the five values into rows 41, 42, 50, 57.5 and 58, which lie around
        // the top and bottom edges of the box.
        EXPECT_EQ(instance->CollideEllipse(0, x - 50, 200, x - 50, false),
                  instance->CollideRectangle(0, x - 50, 200, x - 50, false));
    }
}

TEST_F(Geometry, PointInEllipseHandlesNarrowEllipsesWithoutDividingByZero)
{
    // {l, t, r, b}, point, expected.
    struct Case
    {
        int32_t l, t, r, b, x, y;
        bool in;
    };
    // The outline counts as inside: with centre (5, 5) and radius 5, (0, 5) is in and (0, 0) is
    // out. Ellipses of no width or height keep just their own column or row, and the one spanning
    // columns 5 to 6 holds both, though half its width is 0 in whole numbers.
    const Case cases[] = {
        {0, 0, 10, 10, 5, 5, true},  {0, 0, 10, 10, 0, 5, true},   {0, 0, 10, 10, 0, 0, false},
        {0, 0, 10, 10, 10, 5, true}, {0, 0, 10, 10, 11, 5, false}, {-10, -10, 0, 0, -5, -1, true},
        {5, 0, 5, 10, 5, 5, true},   {5, 0, 5, 10, 6, 5, false},   {5, 0, 6, 10, 6, 5, true},
        {5, 0, 6, 10, 7, 5, false},  {0, 3, 10, 3, 5, 3, true},    {0, 3, 10, 3, 5, 4, false},
        {5, 5, 5, 5, 5, 5, true},    {5, 5, 5, 5, 5, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b << " @ " << c.x << "," << c.y);
        EXPECT_EQ(Geom_PointInEllipse(c.l, c.t, c.r, c.b, c.x, c.y), c.in);
    }
    // A two-pixel-wide ellipse beside a box corner: the corner test uses the narrow ellipse.
    CInstance* instance = Spawn(0, 100, 50, kBlock); // 92..107 x 42..57
    EXPECT_TRUE(instance->CollideEllipse(107.4f, 20, 108.4f, 50, false));
    // One pixel further right the ellipse starts at 108.4, beyond the span of the last column.
    EXPECT_FALSE(instance->CollideEllipse(108.4f, 20, 109.4f, 50, false));
}

TEST_F(Geometry, SegmentsAreClippedToTheBoxColumnsAndVerticalOnesWork)
{
    CInstance* instance = Spawn(0, 100, 50, kBlock);             // 92..107 x 42..57
    EXPECT_TRUE(instance->CollideLine(100, 0, 100, 100, false)); // vertical through
    EXPECT_TRUE(instance->CollideLine(100, 100, 100, 0, false)); // reversed
    // Lies within the last column and ends exactly on the top row, so it touches a single corner
    // pixel.
    EXPECT_TRUE(instance->CollideLine(107.5f, 0, 107.5f, 42, false));
    EXPECT_FALSE(instance->CollideLine(108, 0, 108, 100, false)); // the column past the box
    EXPECT_FALSE(instance->CollideLine(100, 0, 100, 41.9f, false));
    // A diagonal passing beside the corner (92, 42): at x = 92 it is at y = 41.
    EXPECT_FALSE(instance->CollideLine(80, 29, 93, 41.99f, false));
    // On this line y is x - 50, so it enters the box exactly at its corner (92, 42).
    EXPECT_TRUE(instance->CollideLine(80, 30, 100, 50, false));
    // Both ends clipped: a shallow line across the box.
    EXPECT_TRUE(instance->CollideLine(0, 40, 200, 60, false));
    // At x = 108 this line has only come down to about y = 36, still above the top row 42.
    EXPECT_FALSE(instance->CollideLine(0, 30, 200, 41, false));
    // A single point segment.
    EXPECT_TRUE(instance->CollideLine(100, 50, 100, 50, false));
}

TEST_F(Geometry, RotatedMasksUseTheirOrientedBox)
{
    // A 20 x 20 square centred on (0, 0) turned 45 degrees: a diamond reaching about 14.1 px.
    CInstance* diamond = Spawn(0, 0, 0, kTurning);
    diamond->SetImageAngle(45);
    EXPECT_TRUE(diamond->CollidePoint(0, 0, false));
    // For a square turned 45 degrees, a point is inside roughly while |x| + |y| stays below 14.1:
    // here the sum is 12, but for (10, 10) it is 20.
    EXPECT_TRUE(diamond->CollidePoint(12, 0, false));
    EXPECT_FALSE(diamond->CollidePoint(10, 10, false)); // inside the box, outside the diamond
    // The nearest corner (8, 8) has the sum 16 and stays outside, while (5, 5) below has 10 and is
    // inside.
    EXPECT_FALSE(diamond->CollideRectangle(8, 8, 20, 20, false));
    EXPECT_TRUE(diamond->CollideRectangle(5, 5, 20, 20, false));
    EXPECT_TRUE(diamond->CollideLine(-20, 0, 20, 0, false));
    EXPECT_FALSE(diamond->CollideLine(9, 13, 13, 9, false)); // along the diamond's edge, outside
    EXPECT_TRUE(diamond->CollideEllipse(-3, -3, 3, 3, false));
    // The centre (11, 11) is about 15.6 from the middle, so with radius 2 the circle comes no
    // closer than 13.6, while the side lies about 10 away.
    EXPECT_FALSE(diamond->CollideEllipse(9, 9, 13, 13, false));
}

TEST_F(Geometry, OrientedBoxesThatOnlyTouchDoNotOverlap)
{
    CInstance* a = Spawn(0, 0, 0, kTurning);  // corners -10.5 .. 9.5
    CInstance* b = Spawn(0, 20, 0, kTurning); // 9.5 .. 29.5: shares an edge
    // Both squares get the same angle, so they stay parallel; with sides of 20 and origins 20
    // apart they share an edge and no area.
    a->SetImageAngle(90);
    b->SetImageAngle(90);
    EXPECT_FALSE(OrientedBox_Overlap(OrientedBox_FromInstance(a), OrientedBox_FromInstance(b)));
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
    // One pixel closer gives a real overlap, and the box test and the instance test have to agree
    // again.
    b->SetPosition(19, 0);
    EXPECT_TRUE(OrientedBox_Overlap(OrientedBox_FromInstance(a), OrientedBox_FromInstance(b)));
    EXPECT_TRUE(Collision_Instance(a, b, false, true));
    // A box with no extent (scale 0) separates along nothing of its own.
    const OrientedBox flat = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_TRUE(OrientedBox_HitsPoint(OrientedBox_FromInstance(a), 0, 0));
    EXPECT_TRUE(OrientedBox_Overlap(flat, OrientedBox_FromInstance(a)));
    // Flat ellipses against an oriented box are segments, without dividing by a zero radius.
    EXPECT_TRUE(OrientedBox_HitsEllipse(OrientedBox_FromInstance(a), 0, 0, 0, 5));
    EXPECT_FALSE(OrientedBox_HitsEllipse(OrientedBox_FromInstance(a), 50, 0, 0, 5));
}

TEST_F(Geometry, InstanceTestsRejectSelfDestroyedAndSeparateBoxes)
{
    CInstance* a = Spawn(0, 100, 50, kBlock);
    CInstance* b = Spawn(0, 116, 50, kBlock); // box starts one past a's right edge
    EXPECT_FALSE(Collision_Instance(a, a, false, true));
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
    // At 115 the left edge of b is 107, the last column of a, so they share one column and that is
    // enough.
    b->SetPosition(115, 50);
    EXPECT_TRUE(Collision_Instance(a, b, false, true));
    EXPECT_TRUE(Collision_Instance(b, a, false, true));
    // The boxes still overlap, so the flag alone causes the miss.
    b->m_instanceFlags |= INSTANCE_DESTROYED;
    EXPECT_FALSE(Collision_Instance(a, b, false, true));
}

// A pixel service that records its calls and answers from a flag.
struct PixelLog
{
    // The service holds plain function pointers that carry no object, so the log has to be static.
    // It therefore outlives a test and is reset before use.
    static inline int calls = 0;
    static inline bool answer = false;
    static inline CollisionMaskPlacement last{};
    static const CollisionSprite* Find(int32_t index) { return CollisionSprite_Find(index); }
    static bool Mask(const CollisionMaskPlacement& a, const CollisionMaskPlacement&)
    {
        ++calls;
        last = a;
        return answer;
    }
    // Stands in for three shape entries of the service, so the shape's own numbers are ignored.
    static bool Area(const CollisionMaskPlacement& a, int32_t, int32_t, int32_t, int32_t)
    {
        ++calls;
        last = a;
        return answer;
    }
    static bool Point(const CollisionMaskPlacement& a, int32_t, int32_t)
    {
        ++calls;
        last = a;
        return answer;
    }
};

TEST_F(Geometry, PreciseTestsAskTheMaskServiceOnlyForPreciseSprites)
{
    CInstance* precise = Spawn(0, 10.5f, 20.5f, kPrecise);
    // Its box is 4..19 by 14..29 and the precise one is 10..25 by 20..35. They overlap, so a miss
    // between the two has to come from the mask answer.
    CInstance* plain = Spawn(0, 12, 22, kBlock);
    // The service answers for the built-in table's sprites but its pixels say "miss".
    static const CollisionSpriteService* builtIn = &CollisionSprite_Service();
    // A lambda turns into a plain function pointer only without captures; it can still use builtIn
    // because that is static.
    static const CollisionSpriteService service = {[](int32_t index) { return builtIn->find(index); },
                                                   PixelLog::Mask,
                                                   PixelLog::Area,
                                                   PixelLog::Area,
                                                   PixelLog::Area,
                                                   PixelLog::Point};
    CollisionSprite_SetService(&service);
    PixelLog::calls = 0;
    PixelLog::answer = false;

    // Without precision the box alone gives the hit, and the mask service is not called.
    EXPECT_TRUE(precise->CollidePoint(12, 22, false));
    EXPECT_EQ(PixelLog::calls, 0);
    EXPECT_FALSE(precise->CollidePoint(12, 22, true));
    EXPECT_EQ(PixelLog::calls, 1);
    EXPECT_EQ(PixelLog::last.x, 10); // round(10.5) = 10, ties to even
    EXPECT_EQ(PixelLog::last.y, 20);
    // This shape and the next three checks all overlap the box and ask the service once each,
    // which brings the count from 1 to 5.
    EXPECT_FALSE(precise->CollideRectangle(0, 0, 30, 30, true));
    EXPECT_FALSE(precise->CollideEllipse(0, 0, 40, 40, true));
    EXPECT_FALSE(precise->CollideLine(0, 22, 40, 22, true));
    EXPECT_FALSE(Collision_Instance(precise, plain, true, true));
    EXPECT_EQ(PixelLog::calls, 5);
    // The plain sprite never asks: the box decides.
    EXPECT_TRUE(plain->CollidePoint(12, 22, true));
    EXPECT_TRUE(Collision_Instance(precise, plain, false, true));
    EXPECT_EQ(PixelLog::calls, 5);
    PixelLog::answer = true;
    // One precise sprite in the pair is enough to ask for pixels, also when it comes second.
    EXPECT_TRUE(Collision_Instance(plain, precise, true, true));
    // Without the installed service the built-in rectangle masks answer.
    CollisionSprite_SetService(nullptr);
    // The point lies inside the sprite's box, and the built-in mask is a filled rectangle, so it
    // hits.
    EXPECT_TRUE(precise->CollidePoint(12, 22, true));
}

} // namespace
