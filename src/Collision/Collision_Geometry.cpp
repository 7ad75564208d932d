/*
 * Computes the bounding boxes of instances and tells whether an instance touches another instance,
 * a rectangle, an ellipse, a line or a point. The tests go from cheap to costly: the stored box
 * first, then the turned box by separating axes where the sprite calls for it, and last the mask
 * through the collision sprite service when a precise answer is wanted. A miss at one stage ends
 * the test. Stored boxes are whole pixels with inclusive right and bottom edges, which is why
 * tests against shapes add 1 to them.
 */
#include "Collision/Collision_Geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Sprite/Sprite_Collision.h"
#include "Collision/Collision_Tree.h"
#include "Support/Profiler.h"
#include "Instance/Instance.h"

namespace {

// Both Compute_BoundingBox and OrientedBox_FromInstance turn angles with this constant, so the
// stored box and the turned corners agree.
constexpr double kPi = 3.1415927;

// Truncation towards zero, saturating like Collision_Round.
int32_t Truncate(float value)
{
    // Casting NaN or a float outside the int32 range is undefined, so these cases are settled
    // before the cast. 3.7 gives 3, -3.7 gives -3 and 3e9 gives 2147483647.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// value - 1 without wrapping below the int32 range.
int32_t Previous(int32_t value) { return value > std::numeric_limits<int32_t>::min() ? value - 1 : value; }

bool Destroyed(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_DESTROYED) != 0; }

// A sprite that a shape test can use: it exists and has frames.
const CollisionSprite* UsableMaskSprite(const CInstance* instance)
{
    const CollisionSprite* sprite = Collision_MaskSprite(instance);
    return sprite != nullptr && sprite->frameCount > 0 ? sprite : nullptr;
}

// Copies the stored box as it stands, so a box that is out of date would travel into the mask
// test. The position is rounded to whole pixels. The const_cast is there because the placement
// takes a pointer to a non-const instance.
CollisionMaskPlacement Placement(const CInstance* instance, const CollisionSprite* sprite)
{
    return {Collision_MaskSpriteIndex(instance),
            sprite,
            instance->m_imageIndex,
            instance->m_bboxLeft,
            instance->m_bboxTop,
            instance->m_bboxRight,
            instance->m_bboxBottom,
            Collision_Round(instance->m_x),
            Collision_Round(instance->m_y),
            instance->m_imageXScale,
            instance->m_imageYScale,
            instance->m_imageAngle,
            const_cast<CInstance*>(instance)};
}

// ---- Separating axes ---------------------------------------------------------------------------

struct Axis
{
    float x;
    float y;
};

// The unit normal of the edge from corner i to corner i + 1; false for an edge of no length,
// which has no normal and so separates nothing.
bool EdgeAxis(const OrientedBox& box, int i, Axis* axis)
{
    // The mask wraps corner 3 round to corner 0.
    const int j = (i + 1) & 3;
    const float dx = static_cast<float>(box.x[j] - box.x[i]);
    const float dy = static_cast<float>(box.y[j] - box.y[i]);
    // Dividing by the length makes projections real distances, which the ellipse test relies on
    // when it compares them with a radius. The edge from (0, 0) to (10, 0) gives the normal (0,
    // 1). The negated test below also refuses a length that is NaN.
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f))
        return false;
    *axis = {-dy / length, dx / length};
    return true;
}

float Project(const Axis& axis, double x, double y)
{
    return axis.x * static_cast<float>(x) + axis.y * static_cast<float>(y);
}

void ProjectBox(const OrientedBox& box, const Axis& axis, float* low, float* high)
{
    *low = *high = Project(axis, box.x[0], box.y[0]);
    for (int i = 1; i < 4; ++i) {
        const float p = Project(axis, box.x[i], box.y[i]);
        *low = p < *low ? p : *low;
        *high = p > *high ? p : *high;
    }
}

// True when the axis separates the two boxes (touching projections separate).
bool Separates(const Axis& axis, const OrientedBox& a, const OrientedBox& b)
{
    float aLow, aHigh, bLow, bHigh;
    ProjectBox(a, axis, &aLow, &aHigh);
    ProjectBox(b, axis, &bLow, &bHigh);
    return aHigh <= bLow || aLow >= bHigh;
}

// The corners go round the outline, because EdgeAxis takes neighbouring corners as an edge.
// Swapped x or y values only reverse the direction, which does not matter to the tests.
OrientedBox RectangleBox(float x1, float y1, float x2, float y2) { return {{x1, x2, x2, x1}, {y1, y1, y2, y2}}; }

} // namespace

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. NaN gives 0 and values out of
// range stop at the int32 limits.
int32_t Collision_Round(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    // The default rounding mode: to nearest, ties to even.
    return static_cast<int32_t>(std::nearbyint(value));
}

int32_t Collision_MaskSpriteIndex(const CInstance* instance)
{
    // A mask index of 0 or more replaces the sprite's own index; a negative one means that the
    // instance has no separate mask.
    return instance->m_maskIndex >= 0 ? instance->m_maskIndex : instance->m_spriteIndex;
}

const CollisionSprite* Collision_MaskSprite(const CInstance* instance)
{
    return CollisionSprite_Find(Collision_MaskSpriteIndex(instance));
}

// ---- Bounding box ------------------------------------------------------------------------------

void Compute_BoundingBox(CInstance* instance, bool updateTree)
{
    // Each return path below has to end the profiler scope, so a new early return must do the
    // same.
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_ComputeBoundingBox);
    // The tree update receives the box from before the change, as by then the instance's fields
    // hold the new one.
    const CollisionBox old = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom};
    const CollisionSprite* sprite = Collision_MaskSprite(instance);
    // Without a sprite the box is the single pixel at the truncated position: (3.7, -3.7) gives
    // left and right 3, top and bottom -3. There is no mask, so the precise flag is cleared as
    // well.
    if (sprite == nullptr) {
        instance->m_bboxLeft = instance->m_bboxRight = Truncate(instance->m_x);
        instance->m_bboxTop = instance->m_bboxBottom = Truncate(instance->m_y);
        instance->m_instanceFlags &= ~(kInstancePreciseMask | INSTANCE_BBOX_DIRTY);
        Profiler_EndScope();
        return;
    }

    int32_t skeletonBox[4];
    // When no skeleton function is installed, or it answers false, the ordinary sprite box below
    // is used instead.
    if (sprite->kind == 2 && g_CollisionSkeletonBox != nullptr && g_CollisionSkeletonBox(instance, skeletonBox)) {
        // A skeleton's box is that of its posed bounding polygons.
        instance->m_bboxLeft = skeletonBox[0];
        instance->m_bboxTop = skeletonBox[1];
        instance->m_bboxRight = skeletonBox[2];
        instance->m_bboxBottom = skeletonBox[3];
        instance->SetFlag(kInstancePreciseMask, true);
        instance->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
        if (updateTree)
            CollisionTree_UpdateEntry(instance, old);
        Profiler_EndScope();
        return;
    }
    const float x = instance->m_x;
    const float y = instance->m_y;
    const float xscale = instance->m_imageXScale;
    const float yscale = instance->m_imageYScale;
    const float angle = instance->m_imageAngle;
    const int32_t L = sprite->bboxLeft, T = sprite->bboxTop, R = sprite->bboxRight, B = sprite->bboxBottom;
    const int32_t ox = sprite->originX, oy = sprite->originY;
    int32_t left, top, right, bottom;
    // An angle that is not a number (or infinite) turns the mask nowhere: the box is the
    // unturned one rather than one spanning the whole room.
    if (angle == 0.0f || !std::isfinite(angle)) {
        // R and B are inclusive, so 1 is added for the width and height. The 64-bit step keeps
        // extreme sprite boxes from overflowing the subtraction.
        const float w = static_cast<float>(static_cast<int64_t>(R) - L + 1);
        const float h = static_cast<float>(static_cast<int64_t>(B) - T + 1);
        left = Collision_Round(static_cast<float>(static_cast<int64_t>(L) - ox) * xscale + x);
        // The right edge starts from the rounded left edge, so the width does not change with the
        // fraction of the position. With L 0, R 31, origin 16, scale 1 and x 100, left is 84 and
        // right 116, which becomes 115 below: 32 pixels. At x 100.3 the result is the same.
        right = Collision_Round(w * xscale + static_cast<float>(left));
        // A negative scale runs the box backwards. In the same example with scale -1, left is 116
        // and right 84, and the swap leads to 84 to 115 again.
        if (left > right) {
            const int32_t swap = left;
            left = right;
            right = swap;
        }
        top = Collision_Round(static_cast<float>(static_cast<int64_t>(T) - oy) * yscale + y);
        bottom = Collision_Round(h * yscale + static_cast<float>(top));
        if (top > bottom) {
            const int32_t swap = top;
            top = bottom;
            bottom = swap;
        }
        // Up to here right and bottom lie one past the last pixel. The step back has to follow the
        // swap, or a mirrored box would lose a pixel on the wrong side. A scale of 0 leaves right
        // one below left.
        right = Previous(right);
        bottom = Previous(bottom);
    } else {
        // The four values are the mask's edges measured from the origin and scaled, the far ones
        // one past the last pixel. A negative scale may reverse a pair; lo and hi below sort that
        // out.
        const float a0 = static_cast<float>(static_cast<int64_t>(L < R ? L : R) - ox) * xscale;
        const float a1 = static_cast<float>(static_cast<int64_t>(L < R ? R : L) - ox + 1) * xscale;
        const float b0 = static_cast<float>(static_cast<int64_t>(T < B ? T : B) - oy) * yscale;
        const float b1 = static_cast<float>(static_cast<int64_t>(T < B ? B : T) - oy + 1) * yscale;
        const double r = static_cast<double>(angle) * kPi / 180.0;
        const float c = static_cast<float>(std::cos(r));
        const float s = static_cast<float>(std::sin(r));
        const float ca0 = c * a0, ca1 = c * a1, cb0 = c * b0, cb1 = c * b1;
        const float sa0 = s * a0, sa1 = s * a1, sb0 = s * b0, sb1 = s * b1;
        auto lo = [](float p, float q) { return p < q ? p : q; };
        auto hi = [](float p, float q) { return p < q ? q : p; };
        // A mask point (a, b) turns to (x + c*a + s*b, y + c*b - s*a). As a and b vary
        // independently, the extreme of a sum is the sum of the extremes and no corners need
        // comparing. A mask of 10 by 4 pixels with its origin at the top left, placed at (100, 50)
        // and turned 90 degrees, gives left 100, right 103, top 40 and bottom 49.
        left = Collision_Round(x + lo(ca0, ca1) + lo(sb0, sb1));
        right = Previous(Collision_Round(x + hi(ca0, ca1) + hi(sb0, sb1)));
        // The sine term is subtracted in y, so the top takes its larger value and the bottom its
        // smaller one.
        top = Collision_Round(y + lo(cb0, cb1) - hi(sa0, sa1));
        bottom = Previous(Collision_Round(y + hi(cb0, cb1) - lo(sa0, sa1)));
    }
    instance->m_bboxLeft = left;
    instance->m_bboxTop = top;
    instance->m_bboxRight = right;
    instance->m_bboxBottom = bottom;
    // The rectangle, ellipse and line tests read this copy of the sprite's flag from the instance.
    // For a skeleton box it was set above whatever the sprite says.
    instance->SetFlag(kInstancePreciseMask, sprite->preciseMask);
    instance->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
    if (updateTree)
        CollisionTree_UpdateEntry(instance, old);
    Profiler_EndScope();
}

// ---- Instance against instance -----------------------------------------------------------------

bool Collision_Instance(CInstance* a, CInstance* b, bool precise, bool refresh)
{
    // These refusals come before the profiler scope opens, so they need not close it.
    if (a == b || Destroyed(a) || Destroyed(b))
        return false;
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_CollisionInstance);
    bool hit = false;
    // Without refresh the stored boxes are used as they are, so the caller has to know that they
    // are current.
    if (refresh) {
        Collision_RefreshBox(b);
        Collision_RefreshBox(a);
    }
    const CollisionSprite* spriteA = nullptr;
    const CollisionSprite* spriteB = nullptr;
    // Both boxes have inclusive edges, so equality counts as contact: a right edge of 10 meets a
    // left edge of 10 but not one of 11. The sprites are looked up only when the boxes meet;
    // otherwise the null pointers carry the miss onward.
    if (b->m_bboxLeft <= a->m_bboxRight && b->m_bboxRight >= a->m_bboxLeft && b->m_bboxTop <= a->m_bboxBottom &&
        b->m_bboxBottom >= a->m_bboxTop) {
        spriteA = UsableMaskSprite(a);
        spriteB = UsableMaskSprite(b);
    }
    if (spriteA != nullptr && spriteB != nullptr) {
        // One precise sprite of the two is enough to ask for the mask test.
        const bool pixels = precise && (spriteA->preciseMask || spriteB->preciseMask);
        // The boxes meet, so the answer starts as a hit and the next steps can only take it back.
        // When pixels are wanted the turned boxes are compared even for sprites without
        // rotatedRect, which spares the mask test where they lie apart.
        hit = true;
        // A skeleton's mask is its bounding polygons: no turned box stands for it.
        if ((spriteA->rotatedRect || spriteB->rotatedRect || pixels) && spriteA->kind != 2 && spriteB->kind != 2)
            hit = OrientedBox_Overlap(OrientedBox_FromInstance(a), OrientedBox_FromInstance(b));
        if (hit && pixels)
            hit = CollisionSprite_Service().maskHitsMask(Placement(a, spriteA), Placement(b, spriteB));
    }
    Profiler_EndScope();
    return hit;
}

// ---- Instance against shapes -------------------------------------------------------------------

// The box rejection shared by the rectangle and ellipse tests: the shape's extent [lo, hi] misses
// the pixels [left, right + 1) in x or [top, bottom + 1) in y.
static bool OutsideBox(const CInstance* instance, float x1, float y1, float x2, float y2)
{
    // The corners may come in either order. Adding 1.0 in double avoids integer overflow at the
    // largest edge. For a box from 10 to 19, a shape starting at 19.5 still meets it and one
    // starting at 20 misses; one ending at 10 meets it and one ending at 9.9 misses.
    const double minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
    const double minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
    return minX >= instance->m_bboxRight + 1.0 || maxX < instance->m_bboxLeft || minY >= instance->m_bboxBottom + 1.0 ||
           maxY < instance->m_bboxTop;
}

bool CInstance::CollideRectangle(float x1, float y1, float x2, float y2, bool precise)
{
    if (Destroyed(this))
        return false;
    // The refresh has to come first, since both OutsideBox and Placement read the stored box.
    Collision_RefreshBox(this);
    if (OutsideBox(this, x1, y1, x2, y2))
        return false;
    const CollisionSprite* sprite = UsableMaskSprite(this);
    if (sprite == nullptr)
        return false;
    if (sprite->rotatedRect && !OrientedBox_Overlap(OrientedBox_FromInstance(this), RectangleBox(x1, y1, x2, y2)))
        return false;
    // If the caller or the instance's mask does not ask for precision, the box tests passed so far
    // decide.
    if (!precise || (m_instanceFlags & kInstancePreciseMask) == 0)
        return true;
    // The mask test receives the rounded corners in sorted order, whichever way round the caller
    // gave them.
    return CollisionSprite_Service().maskHitsRectangle(
        Placement(this, sprite), Collision_Round(x1 < x2 ? x1 : x2), Collision_Round(y1 < y2 ? y1 : y2),
        Collision_Round(x1 < x2 ? x2 : x1), Collision_Round(y1 < y2 ? y2 : y1));
}

bool CInstance::CollideEllipse(float x1, float y1, float x2, float y2, bool precise)
{
    if (Destroyed(this))
        return false;
    Collision_RefreshBox(this);
    if (OutsideBox(this, x1, y1, x2, y2))
        return false;
    // The rounded extent serves the flatness check, the corner check and the mask test, while the
    // turned-box test uses the unrounded values. Sides at 3.6 and 4.4 both round to 4 and so count
    // as flat.
    const int32_t left = Collision_Round(x1 < x2 ? x1 : x2), right = Collision_Round(x1 < x2 ? x2 : x1);
    const int32_t top = Collision_Round(y1 < y2 ? y1 : y2), bottom = Collision_Round(y1 < y2 ? y2 : y1);
    // An ellipse flat in one direction is the rectangle it is inscribed in.
    if (left == right || top == bottom)
        return CollideRectangle(x1, y1, x2, y2, precise);
    const float cx = (x1 + x2) / 2.0f;
    const float cy = (y1 + y2) / 2.0f;
    // With the centre beside the box on both axes only a corner of the box can be inside.
    if ((cx < m_bboxLeft || cx > m_bboxRight) && (cy < m_bboxTop || cy > m_bboxBottom)) {
        // Trying all four corners saves working out which is nearest. For an ellipse from 0 to 20
        // on both axes and a box starting at (18, 18), the offsets are 0.8 and 0.8; their squares
        // add up to 1.28, above 1, so this is a miss although the extents overlap.
        if (!Geom_PointInEllipse(left, top, right, bottom, m_bboxLeft, m_bboxTop) &&
            !Geom_PointInEllipse(left, top, right, bottom, m_bboxLeft, m_bboxBottom) &&
            !Geom_PointInEllipse(left, top, right, bottom, m_bboxRight, m_bboxTop) &&
            !Geom_PointInEllipse(left, top, right, bottom, m_bboxRight, m_bboxBottom))
            return false;
    }
    const CollisionSprite* sprite = UsableMaskSprite(this);
    if (sprite == nullptr)
        return false;
    // The radii are half the extent, made positive because the corners may be given in either
    // order.
    if (sprite->rotatedRect && !OrientedBox_HitsEllipse(OrientedBox_FromInstance(this), cx, cy,
                                                        std::fabs(x1 - x2) / 2.0f, std::fabs(y2 - y1) / 2.0f))
        return false;
    if (!precise || (m_instanceFlags & kInstancePreciseMask) == 0)
        return true;
    return CollisionSprite_Service().maskHitsEllipse(Placement(this, sprite), left, top, right, bottom);
}

bool CInstance::CollideLine(float x1, float y1, float x2, float y2, bool precise)
{
    if (Destroyed(this))
        return false;
    Collision_RefreshBox(this);
    const float left = static_cast<float>(m_bboxLeft);
    const float top = static_cast<float>(m_bboxTop);
    // R and D lie one past the last pixel, so a segment starting exactly there misses. The sum is
    // taken in double so that the largest int32 edge does not overflow.
    const float R = static_cast<float>(static_cast<double>(m_bboxRight) + 1.0);
    const float D = static_cast<float>(static_cast<double>(m_bboxBottom) + 1.0);
    if ((x1 < x2 ? x1 : x2) >= R || left > (x1 < x2 ? x2 : x1) || (y1 < y2 ? y1 : y2) >= D || top > (y1 < y2 ? y2 : y1))
        return false;
    // The clipping below needs x1 <= x2, so both coordinates are swapped together and the segment
    // stays the same.
    if (x1 > x2) {
        float swap = x1;
        x1 = x2;
        x2 = swap;
        swap = y1;
        y1 = y2;
        y2 = swap;
    }
    // Clip to the box's columns. Either clip needs the segment to run across a box edge, so the
    // run (x2 - x1) is never 0 there; a vertical segment is never clipped.
    if (left > x1 && x2 > x1) {
        // The y value must be moved before x1, as the formula needs the old x1. For a segment from
        // (0, 0) to (20, 10) and a left edge of 5, y1 becomes 5 * 10 / 20 = 2.5.
        y1 += (left - x1) * (y2 - y1) / (x2 - x1);
        x1 = left;
    }
    if (R < x2 && x2 > x1) {
        // The start may have moved already, but it is still on the same line, so the slope holds.
        // Continuing the example with R at 15, y2 becomes 10 - 5 * 7.5 / 15 = 7.5.
        y2 += (R - x2) * (y2 - y1) / (x2 - x1);
        x2 = R;
    }
    // Only after clipping do the end heights belong to the box's own columns. This catches a
    // slanted segment whose extent overlaps the box but which passes above or below it.
    if ((y1 < top && y2 < top) || (y1 >= D && y2 >= D))
        return false;
    const CollisionSprite* sprite = UsableMaskSprite(this);
    if (sprite == nullptr)
        return false;
    // From here on the clipped segment is tested, not the one the caller gave.
    if (sprite->rotatedRect && !OrientedBox_HitsLine(OrientedBox_FromInstance(this), x1, y1, x2, y2))
        return false;
    if (!precise || (m_instanceFlags & kInstancePreciseMask) == 0)
        return true;
    return CollisionSprite_Service().maskHitsLine(Placement(this, sprite), Collision_Round(x1), Collision_Round(y1),
                                                  Collision_Round(x2), Collision_Round(y2));
}

bool CInstance::CollidePoint(float x, float y, bool precise)
{
    if (Destroyed(this))
        return false;
    Collision_RefreshBox(this);
    // The far edges are open: with a right edge of 19, x 19.9 is inside and 20 is not.
    if (x >= m_bboxRight + 1.0 || x < m_bboxLeft || y >= m_bboxBottom + 1.0 || y < m_bboxTop)
        return false;
    const CollisionSprite* sprite = UsableMaskSprite(this);
    if (sprite == nullptr)
        return false;
    if (sprite->rotatedRect && !OrientedBox_HitsPoint(OrientedBox_FromInstance(this), x, y))
        return false;
    // The sprite's own flag decides here, not the box's.
    if (!precise || !sprite->preciseMask)
        return true;
    return CollisionSprite_Service().maskHitsPoint(Placement(this, sprite), Collision_Round(x), Collision_Round(y));
}

// ---- Ellipse ------------------------------------------------------------------------------------

bool Geom_PointInEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t px, int32_t py)
{
    // Integer halves truncate towards zero. A half-axis of 0 (an ellipse one or two pixels
    // across) holds only the points within its span on that axis, at the centre's offset 0.
    auto offset = [](int32_t lo, int32_t hi, int32_t p, double* out) {
        // The sum is taken in 64 bits so that two large coordinates do not overflow.
        const int64_t centre = (static_cast<int64_t>(lo) + hi) / 2;
        // From 0 to 5 both the centre and the half-axis are 2, so point 4 has offset 1 and is
        // still inside, while 5 has offset 1.5 and is outside. Reversed ends give a negative half,
        // whose sign disappears when the offset is squared.
        const int64_t half = (static_cast<int64_t>(hi) - lo) / 2;
        if (half == 0) {
            *out = 0.0;
            // From 4 to 5 the half is 0: points 4 and 5 pass with offset 0 and 6 is refused. Both
            // orders of the ends are accepted.
            return (p >= lo && p <= hi) || (p >= hi && p <= lo);
        }
        *out = static_cast<double>(p - centre) / static_cast<double>(half);
        return true;
    };
    double u, v;
    if (!offset(left, right, px, &u) || !offset(top, bottom, py, &v))
        return false;
    // Offsets are measured in half-axes, so the ellipse has become a unit circle, its edge
    // included.
    return u * u + v * v <= 1.0;
}

// ---- Oriented boxes ------------------------------------------------------------------------------

OrientedBox OrientedBox_FromInstance(const CInstance* instance)
{
    // The half pixel puts the whole coordinates of covered pixels strictly inside the box. An
    // unturned mask on pixels 84 to 115 spans 83.5 to 115.5, so tests that count touching as a
    // miss accept 84 and 115 and refuse 116.
    const double px = static_cast<double>(instance->m_x) - 0.5;
    const double py = static_cast<double>(instance->m_y) - 0.5;
    const CollisionSprite* sprite = Collision_MaskSprite(instance);
    // Without a sprite all four corners coincide. No edge has a length, so such a box supplies no
    // axis of its own.
    if (sprite == nullptr)
        return {{px, px, px, px}, {py, py, py, py}};
    const int32_t L = sprite->bboxLeft, T = sprite->bboxTop, R = sprite->bboxRight, B = sprite->bboxBottom;
    const float xscale = instance->m_imageXScale, yscale = instance->m_imageYScale;
    const float w0 = static_cast<float>(static_cast<int64_t>(L < R ? L : R) - sprite->originX) * xscale;
    const float w1 = static_cast<float>(static_cast<int64_t>(L < R ? R : L) - sprite->originX + 1) * xscale;
    const float h0 = static_cast<float>(static_cast<int64_t>(T < B ? T : B) - sprite->originY) * yscale;
    const float h1 = static_cast<float>(static_cast<int64_t>(T < B ? B : T) - sprite->originY + 1) * yscale;
    // The negated angle together with the signs in `corner` turns the same way as
    // Compute_BoundingBox: at 90 degrees the offset (10, 0) goes to (0, -10), up the screen.
    const double r = -static_cast<double>(instance->m_imageAngle) * kPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    OrientedBox box;
    auto corner = [&](int i, double w, double h) {
        box.x[i] = c * w + px - s * h;
        box.y[i] = c * h + py + s * w;
    };
    // The order runs round the outline, so edges 0 and 1 are neighbours at a right angle. The
    // tests below therefore try only these two, as the opposite edges have parallel normals.
    corner(0, w0, h0);
    corner(1, w1, h0);
    corner(2, w1, h1);
    corner(3, w0, h1);
    return box;
}

bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b)
{
    Axis axis;
    // One separating axis proves the boxes apart. Two edge normals from each box are all the
    // directions that need trying for two rectangles.
    for (int i = 0; i < 2; ++i) {
        if (EdgeAxis(a, i, &axis) && Separates(axis, a, b))
            return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (EdgeAxis(b, i, &axis) && Separates(axis, a, b))
            return false;
    }
    return true;
}

// A point exactly on the border is outside, in line with touching boxes being separate. An edge of
// no length is skipped and so cannot exclude the point.
bool OrientedBox_HitsPoint(const OrientedBox& box, float x, float y)
{
    Axis axis;
    for (int i = 0; i < 2; ++i) {
        if (!EdgeAxis(box, i, &axis))
            continue;
        float low, high;
        ProjectBox(box, axis, &low, &high);
        const float p = Project(axis, x, y);
        if (p >= high || p <= low)
            return false;
    }
    return true;
}

bool OrientedBox_HitsLine(const OrientedBox& box, float x1, float y1, float x2, float y2)
{
    // There is room for the two box normals and the segment's own normal; count tells how many are
    // filled. A segment of no length adds none and is tested as a point.
    Axis axes[3];
    int count = 0;
    for (int i = 0; i < 2; ++i) {
        if (EdgeAxis(box, i, &axes[count]))
            ++count;
    }
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f)
        axes[count++] = {-dy / length, dx / length};
    for (int i = 0; i < count; ++i) {
        float low, high;
        ProjectBox(box, axes[i], &low, &high);
        const float p1 = Project(axes[i], x1, y1), p2 = Project(axes[i], x2, y2);
        const float segmentLow = p1 < p2 ? p1 : p2, segmentHigh = p1 < p2 ? p2 : p1;
        // Touching counts as a miss here too. On the segment's own normal both ends project to the
        // same value, so that axis asks whether the whole box lies on one side of the line.
        if (high <= segmentLow || segmentHigh <= low)
            return false;
    }
    return true;
}

bool OrientedBox_HitsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry)
{
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // A flat ellipse is the segment across it; scaling by ry / rx would divide by zero.
    if (!(rx > 0.0f) || !(ry > 0.0f))
        return OrientedBox_HitsLine(box, cx - rx, cy - ry, cx + rx, cy + ry);
    // Scaling x by k turns the ellipse into a circle of radius ry. With rx 20 and ry 10, k is 0.5,
    // and the box corners and the centre have their x halved while y stays.
    const double k = ry / rx;
    OrientedBox scaled = box;
    for (double& x : scaled.x)
        x *= k;
    const double centreX = cx * k;
    Axis axis;
    for (int i = 0; i < 2; ++i) {
        // The scaling can slant a turned box, so the normals are taken from the scaled corners and
        // not from the original box.
        if (!EdgeAxis(scaled, i, &axis))
            continue;
        float low, high;
        ProjectBox(scaled, axis, &low, &high);
        const float m = Project(axis, centreX, cy);
        // The axis has unit length, so the circle covers exactly ry on either side of its
        // projected centre.
        if (high <= m - ry || m + ry <= low)
            return false;
    }
    return true;
}
