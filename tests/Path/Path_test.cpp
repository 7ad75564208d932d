/*
 * Checks a single path: its control points, the polyline derived from them, and the sampling,
 * editing, transforming and drawing built on that polyline. Edits and setting changes must be
 * reflected in the polyline and its running lengths, so many tests change the path and then read
 * its length or a sampled position. Sampling takes a position from 0 to 1 as a fraction of the
 * total length. Expected values are mostly small enough to work out by hand, and the helpers
 * compare whole polylines or recompute their lengths independently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Path/Path_Class.h"

namespace {

struct XY
{
    float x, y;
};

// Appends to whatever the path already holds; callers that need a fresh shape must clear it first.
void AddAll(CPath& path, const std::vector<XY>& points, float speed = 100.0f)
{
    for (const XY& p : points)
        path.AddPoint(p.x, p.y, speed);
}

std::vector<XY> Polyline(const CPath& path)
{
    std::vector<XY> out;
    for (int i = 0; i < path.GetPolylineCount(); ++i)
        out.push_back({path.GetPolyline()[i].x, path.GetPolyline()[i].y});
    return out;
}

void ExpectPolyline(const CPath& path, const std::vector<XY>& expected)
{
    const std::vector<XY> got = Polyline(path);
    // A fatal assertion leaves only this helper, not the calling test. It keeps the loop from
    // indexing past the shorter list when the sizes differ.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, expected[i].x) << "point " << i;
        EXPECT_FLOAT_EQ(got[i].y, expected[i].y) << "point " << i;
    }
}

// The polyline's running lengths and total match its points.
void ExpectLengthsConsistent(const CPath& path)
{
    // The sum is built in float, point by point. EXPECT_FLOAT_EQ allows only a few units in the
    // last place, so on long polylines a running length summed in another order or precision could
    // drift out of tolerance.
    const PathPolylinePoint* poly = path.GetPolyline();
    float total = 0.0f;
    for (int i = 0; i < path.GetPolylineCount(); ++i) {
        if (i > 0) {
            const float dx = poly[i].x - poly[i - 1].x, dy = poly[i].y - poly[i - 1].y;
            total += std::sqrt(dx * dx + dy * dy);
        }
        EXPECT_FLOAT_EQ(poly[i].length, total);
    }
    EXPECT_FLOAT_EQ(path.GetLength(), total);
}

TEST(PathSampling, NewPathIsEmptyClosedStraightPrecisionFourAndSamplesTheDefault)
{
    CPath path;
    EXPECT_EQ(path.GetNumberOfPoints(), 0);
    EXPECT_EQ(path.GetKind(), kPathStraight);
    EXPECT_TRUE(path.GetClosed());
    EXPECT_EQ(path.GetPrecision(), 4);
    EXPECT_EQ(path.GetLength(), 0.0f);
    // With no points there is nothing to interpolate, and each position yields the origin at speed
    // 100.
    for (double t : {0.0, 0.5, 1.0}) {
        double x, y, speed;
        path.GetPosition(t, &x, &y, &speed);
        EXPECT_EQ(x, 0.0);
        EXPECT_EQ(y, 0.0);
        EXPECT_EQ(speed, 100.0);
    }
}

TEST(PathSampling, OpenStraightSegmentSamplesLinearlyAndClampsPositions)
{
    CPath path;
    path.SetClosed(false);
    path.AddPoint(0, 0, 50);
    path.AddPoint(100, 0, 150);
    EXPECT_FLOAT_EQ(path.GetLength(), 100.0f);
    // Speed is interpolated along with the position: at 0.25 it is 50 + 0.25 * (150 - 50) = 75.
    // Positions outside 0 to 1 give the nearer end.
    const struct
    {
        double t, x, speed;
    } cases[] = {{0.5, 50, 100}, {0.25, 25, 75}, {0.0, 0, 50}, {1.0, 100, 150}, {2.0, 100, 150}, {-1.0, 0, 50}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(path.GetX(c.t), c.x) << c.t;
        EXPECT_DOUBLE_EQ(path.GetY(c.t), 0.0) << c.t;
        EXPECT_DOUBLE_EQ(path.GetSpeed(c.t), c.speed) << c.t;
    }
    // NaN compares false with everything, so a clamp has to be written with it in mind; the
    // expected result is the start of the path.
    EXPECT_DOUBLE_EQ(path.GetX(std::nan("")), 0.0);
}

TEST(PathSampling, ClosedStraightPathReturnsToItsFirstPoint)
{
    CPath path;
    AddAll(path, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // A closed path repeats its first point at the end of the polyline, which makes the closing
    // edge part of the length.
    ExpectPolyline(path, {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
    EXPECT_FLOAT_EQ(path.GetLength(), 400.0f);
    // Positions are fractions of 400: 0.375 is 150 along, which is 50 past the corner at (100, 0),
    // hence (100, 50).
    const struct
    {
        double t, x, y;
    } cases[] = {{0.125, 50, 0}, {0.25, 100, 0}, {0.375, 100, 50}, {0.625, 50, 100}, {0.875, 0, 50}, {1.0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(path.GetX(c.t), c.x) << c.t;
        EXPECT_DOUBLE_EQ(path.GetY(c.t), c.y) << c.t;
    }
    // Opening the path must rebuild the polyline: the closing edge of 100 disappears and the end
    // moves to (0, 100).
    path.SetClosed(false);
    EXPECT_FLOAT_EQ(path.GetLength(), 300.0f);
    EXPECT_DOUBLE_EQ(path.GetY(1.0), 100.0);
}

TEST(PathSampling, OnePointAndZeroLengthPathsSampleTheirFirstPointEverywhere)
{
    // Straight and smooth paths build their polylines differently, so each is tried both open and
    // closed.
    for (int kind : {kPathStraight, kPathSmooth}) {
        for (bool closed : {false, true}) {
            CPath path;
            path.SetKind(kind);
            path.SetClosed(closed);
            path.AddPoint(7, 9, 3);
            for (double t : {0.0, 0.3, 1.0, 5.0}) {
                double x, y, speed;
                path.GetPosition(t, &x, &y, &speed);
                EXPECT_EQ(x, 7.0);
                EXPECT_EQ(y, 9.0);
                EXPECT_EQ(speed, 3.0);
            }
            // Several points on one spot: zero length, no division by it.
            path.AddPoint(7, 9, 4);
            path.AddPoint(7, 9, 5);
            EXPECT_EQ(path.GetLength(), 0.0f);
            EXPECT_EQ(path.GetX(0.5), 7.0);
            EXPECT_EQ(path.GetY(0.7), 9.0);
            ASSERT_GT(path.GetPolylineCount(), 0);
            // Compared with the polyline rather than with 3, because on a closed smooth path the
            // first polyline point is computed from the curve and need not carry the first control
            // point's speed.
            EXPECT_EQ(path.GetSpeed(0.5), path.GetPolyline()[0].speed); // the first polyline point
        }
    }
    CPath smooth;
    smooth.SetKind(kPathSmooth);
    smooth.SetClosed(false);
    smooth.AddPoint(7, 9, 3);
    // An open smooth path emits its first and last control points separately, even when they are
    // the same point.
    ExpectPolyline(smooth, {{7, 9}, {7, 9}});
}

TEST(PathSampling, ZeroLengthSegmentInsideAPathGivesItsStartPoint)
{
    CPath path;
    path.SetClosed(false);
    // The running lengths are 0, 10, 10, 20. Position 0.5 falls exactly on the repeated point,
    // where interpolating inside the empty segment would divide by zero.
    AddAll(path, {{0, 0}, {10, 0}, {10, 0}, {20, 0}});
    EXPECT_DOUBLE_EQ(path.GetX(0.5), 10.0);
    EXPECT_DOUBLE_EQ(path.GetX(0.75), 15.0);
}

TEST(PathSmooth, HandComputedSubdivisionAtPrecisionsZeroOneAndTwo)
{
    CPath path;
    path.SetKind(kPathSmooth);
    path.SetClosed(false);
    AddAll(path, {{0, 0}, {100, 0}, {100, 100}});
    path.SetPrecision(0);
    // Precision 0 allows no subdivision, so only the two ends of the open path remain.
    ExpectPolyline(path, {{0, 0}, {100, 100}});
    path.SetPrecision(1);
    // The curve around (100, 0) runs between the midpoints of its two edges, (50, 0) and (100,
    // 50). Its middle is a quarter of each midpoint plus half the control point: x = 12.5 + 50 +
    // 25 = 87.5 and y = 0 + 0 + 12.5 = 12.5.
    ExpectPolyline(path, {{0, 0}, {87.5f, 12.5f}, {100, 100}});
    path.SetPrecision(2);
    // Each half is split again in the same way, and its middle is placed in curve order. A curve
    // piece thus gives at most 2^precision - 1 points, here 3, besides the two ends.
    ExpectPolyline(path, {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}});
    ExpectLengthsConsistent(path);
}

TEST(PathSmooth, OpenTwoPointPathIsTheStraightSegment)
{
    CPath path;
    path.SetKind(kPathSmooth);
    path.SetClosed(false);
    AddAll(path, {{0, 0}, {100, 0}});
    // Neither point has a neighbour on both sides, so there is no curve piece to subdivide and
    // only the ends are emitted.
    ExpectPolyline(path, {{0, 0}, {100, 0}});
    EXPECT_DOUBLE_EQ(path.GetX(0.5), 50.0);
}

TEST(PathSmooth, ShortCurvesStopSubdividingAtFourPixels)
{
    // Every control distance is at most 4: one point per segment, whatever the precision.
    CPath path;
    path.SetKind(kPathSmooth);
    path.SetClosed(false);
    path.SetPrecision(8);
    AddAll(path, {{0, 0}, {4, 0}, {4, 4}, {8, 4}});
    // Two ends plus one point for each of the two inner control points. Without the distance
    // limit, precision 8 could give 255 points for each.
    EXPECT_EQ(path.GetPolylineCount(), 2 + 2);
}

TEST(PathSmooth, ClosedPathEndsOnItsOwnFirstPolylinePoint)
{
    CPath path;
    path.SetKind(kPathSmooth);
    path.SetPrecision(3);
    AddAll(path, {{0, 0}, {200, 0}, {200, 200}, {0, 200}});
    const int count = path.GetPolylineCount();
    ASSERT_GT(count, 2);
    const PathPolylinePoint* poly = path.GetPolyline();
    // Exact equality is intended: the closing point must repeat the first one, not be a recomputed
    // value that is merely close.
    EXPECT_EQ(poly[count - 1].x, poly[0].x);
    EXPECT_EQ(poly[count - 1].y, poly[0].y);
    // The first polyline point is the curve's middle around control point 1, not a control point.
    EXPECT_NE(poly[0].x, 0.0f);
    ExpectLengthsConsistent(path);
    // The smoothed square stays inside its control points and is shorter than its outline.
    EXPECT_LT(path.GetLength(), 800.0f);
    // Repeated midpoints are averages of control points, so they cannot leave the range those
    // points span.
    for (int i = 0; i < count; ++i) {
        EXPECT_GE(poly[i].x, 0.0f);
        EXPECT_LE(poly[i].x, 200.0f);
    }
}

TEST(PathSmooth, ClosedPathWithPrecisionZeroHasAnEmptyPolyline)
{
    CPath path;
    path.SetKind(kPathSmooth);
    path.SetPrecision(0);
    AddAll(path, {{0, 0}, {100, 0}, {100, 100}});
    // A closed path adds no control points of its own as ends. With no subdivision there is
    // nothing to close on, and the polyline stays empty although three control points exist.
    EXPECT_EQ(path.GetPolylineCount(), 0);
    EXPECT_EQ(path.GetLength(), 0.0f);
    EXPECT_EQ(path.GetSpeed(0.5), 100.0);
}

TEST(PathSmooth, StoredPrecisionAboveEightSmoothsAsEight)
{
    // The points lie so far apart that even after eight halvings the distances are well above the
    // four-pixel limit, which leaves the precision cap to decide the counts.
    const PathPoint points[] = {{0, 0, 100}, {1e6f, 0, 100}, {1e6f, 1e6f, 100}, {0, 1e6f, 100}};
    CPath eight, huge;
    ASSERT_TRUE(eight.Set(kPathSmooth, true, 8, points, 4));
    ASSERT_TRUE(huge.Set(kPathSmooth, true, 1000000, points, 4));
    // Set keeps the stored precision as given, unlike SetPrecision; the cap applies only when the
    // curve is built.
    EXPECT_EQ(huge.GetPrecision(), 1000000);
    EXPECT_EQ(huge.GetPolylineCount(), eight.GetPolylineCount());
    // Four curve pieces of at most 2^8 - 1 = 255 points, plus the closing point.
    EXPECT_LE(eight.GetPolylineCount(), 4 * 255 + 1);
    CPath negative;
    // A negative precision smooths like 0, leaving just the two ends of the open path.
    ASSERT_TRUE(negative.Set(kPathSmooth, false, -5, points, 4));
    EXPECT_EQ(negative.GetPolylineCount(), 2);
}

TEST(PathEdit, InsertChangeDeleteAndTheirIndexChecks)
{
    CPath path;
    path.SetClosed(false);
    EXPECT_EQ(path.AddPoint(0, 0, 1), 0);
    EXPECT_EQ(path.AddPoint(20, 0, 2), 1);
    // Inserting accepts indices from 0 up to and including the count. With three points after this
    // call, -1 and 4 are ignored, while 3 appends.
    path.InsertPoint(1, 10, 0, 3);
    path.InsertPoint(-1, 99, 99, 99);
    path.InsertPoint(4, 99, 99, 99);
    ASSERT_EQ(path.GetNumberOfPoints(), 3);
    EXPECT_EQ(path.GetPoint(1).x, 10.0f);
    EXPECT_EQ(path.GetPoint(2).speed, 2.0f);
    path.InsertPoint(3, 30, 0, 4); // at the end
    EXPECT_EQ(path.GetPoint(3).x, 30.0f);
    // Changing needs an existing point, so with four points index 4 is already out of range and
    // has no effect.
    path.ChangePoint(3, 40, 0, 5);
    path.ChangePoint(4, 99, 99, 99);
    path.ChangePoint(-1, 99, 99, 99);
    EXPECT_FLOAT_EQ(path.GetLength(), 40.0f);
    path.DeletePoint(0);
    // The deletion above left three points, so index 3 no longer exists and the call does nothing.
    path.DeletePoint(3);
    path.DeletePoint(-1);
    ASSERT_EQ(path.GetNumberOfPoints(), 3);
    EXPECT_EQ(path.GetPoint(0).x, 10.0f);
    EXPECT_FLOAT_EQ(path.GetLength(), 30.0f);
    // An index out of range yields a point of zeros instead of failing.
    const PathPoint& zero = path.GetPoint(7);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.speed, 0.0f);
    EXPECT_EQ(path.GetPoint(-1).speed, 0.0f);
    path.Clear();
    EXPECT_EQ(path.GetNumberOfPoints(), 0);
    EXPECT_EQ(path.GetPolylineCount(), 0);
    EXPECT_EQ(path.GetLength(), 0.0f);
    path.AddPoint(1, 2, 3); // usable after clearing
    EXPECT_EQ(path.GetNumberOfPoints(), 1);
}

TEST(PathEdit, ManyPointsKeepThePolylineInStep)
{
    CPath path;
    path.SetKind(kPathSmooth);
    // The zigzag keeps neighbouring points more than 30 apart so that the curves really subdivide,
    // and the path is closed by default, so the former closing part must give way with every added
    // point.
    for (int i = 0; i < 500; ++i)
        path.AddPoint(static_cast<float>(i * 10), static_cast<float>((i % 2) * 30), 100);
    ExpectLengthsConsistent(path);
    EXPECT_EQ(path.GetNumberOfPoints(), 500);
}

TEST(PathEdit, KindAndPrecisionSetters)
{
    CPath path;
    // Any kind other than 1 becomes straight, on both sides of the valid values.
    path.SetKind(2);
    EXPECT_EQ(path.GetKind(), kPathStraight);
    path.SetKind(1);
    EXPECT_EQ(path.GetKind(), kPathSmooth);
    path.SetKind(-1);
    EXPECT_EQ(path.GetKind(), kPathStraight);
    // The setter clamps to the range 0 to 8.
    path.SetPrecision(20);
    EXPECT_EQ(path.GetPrecision(), 8);
    path.SetPrecision(-3);
    EXPECT_EQ(path.GetPrecision(), 0);
}

TEST(PathEdit, AppendAssignAndReverse)
{
    CPath a, b;
    a.SetClosed(false);
    AddAll(a, {{0, 0}, {10, 0}});
    AddAll(b, {{10, 10}, {0, 10}});
    // Only the points are taken over: b is closed, yet a stays open, so the length is 10 + 10 + 10
    // = 30 and not 40.
    a.Append(&b);
    a.Append(nullptr);
    CPath empty;
    a.Append(&empty);
    ASSERT_EQ(a.GetNumberOfPoints(), 4);
    EXPECT_FLOAT_EQ(a.GetLength(), 30.0f);
    // Appending a path to itself must read the count before adding, or the loop would chase its
    // own growing end; the four points are doubled exactly once.
    a.Append(&a);
    ASSERT_EQ(a.GetNumberOfPoints(), 8);
    EXPECT_EQ(a.GetPoint(4).x, 0.0f);
    EXPECT_EQ(a.GetPoint(7).y, 10.0f);

    CPath c;
    c.Assign(&b);
    b.SetKind(kPathSmooth);
    b.SetPrecision(2);
    // The second assignment replaces the earlier contents along with the settings, so c still has
    // two points and not four.
    c.Assign(&b);
    EXPECT_EQ(c.GetKind(), kPathSmooth);
    EXPECT_EQ(c.GetPrecision(), 2);
    EXPECT_TRUE(c.GetClosed());
    EXPECT_EQ(c.GetNumberOfPoints(), 2);
    EXPECT_EQ(c.GetPolylineCount(), b.GetPolylineCount());

    CPath r;
    r.SetClosed(false);
    AddAll(r, {{0, 0}, {10, 0}, {10, 5}});
    r.Reverse();
    EXPECT_EQ(r.GetPoint(0).y, 5.0f);
    EXPECT_EQ(r.GetPoint(2).x, 0.0f);
    // Sampling the end shows that the polyline was rebuilt too, not only the control points
    // reordered.
    EXPECT_DOUBLE_EQ(r.GetX(1.0), 0.0);
    CPath one;
    one.AddPoint(1, 1, 1);
    one.Reverse();
    EXPECT_EQ(one.GetPoint(0).x, 1.0f);
}

TEST(PathTransform, ShiftScaleMirrorFlipAndRotateActAboutTheCentre)
{
    // Transforms change the control points in place, so each check starts again from this shape.
    auto make = [](CPath& path) {
        path.Clear();
        path.SetClosed(false);
        AddAll(path, {{0, 0}, {100, 0}, {100, 40}});
    };
    CPath path;
    make(path);
    path.Shift(5, -5);
    EXPECT_EQ(path.GetPoint(2).x, 105.0f);
    EXPECT_EQ(path.GetPoint(2).y, 35.0f);

    make(path); // centre (50, 20)
    // The centre is that of the bounding box, not the mean of the points. Point 0 goes to 50 + (0
    // - 50) * 2 = -50 and 20 + (0 - 20) * 0.5 = 10.
    path.Scale(2, 0.5f);
    EXPECT_EQ(path.GetPoint(0).x, -50.0f);
    EXPECT_EQ(path.GetPoint(0).y, 10.0f);
    EXPECT_EQ(path.GetPoint(2).x, 150.0f);
    EXPECT_EQ(path.GetPoint(2).y, 30.0f);

    make(path);
    // Mirroring reflects x about the centre, x' = 100 - x, and leaves y alone; Flip below does the
    // same for y with y' = 40 - y.
    path.Mirror();
    EXPECT_EQ(path.GetPoint(0).x, 100.0f);
    EXPECT_EQ(path.GetPoint(2).x, 0.0f);
    EXPECT_EQ(path.GetPoint(2).y, 40.0f);

    make(path);
    path.Flip();
    EXPECT_EQ(path.GetPoint(0).y, 40.0f);
    EXPECT_EQ(path.GetPoint(2).y, 0.0f);

    // 90 degrees counter-clockwise on screen (y down): the right end goes up.
    make(path);
    path.Rotate(90);
    EXPECT_NEAR(path.GetPoint(1).x, 30.0f, 1e-4); // (100, 0) - centre = (50, -20) -> (-20, -50)
    EXPECT_NEAR(path.GetPoint(1).y, -30.0f, 1e-4);
    EXPECT_NEAR(path.GetPoint(0).x, 30.0f, 1e-4); // (-50, -20) -> (-20, 50)
    EXPECT_NEAR(path.GetPoint(0).y, 70.0f, 1e-4);
    // Rotation preserves the length of 100 + 40; the tolerance allows for rounding in the
    // trigonometry.
    EXPECT_NEAR(path.GetLength(), 140.0f, 1e-3);

    CPath empty; // centre 0, 0: nothing to move, nothing breaks
    empty.Rotate(45);
    empty.Scale(3, 3);
    EXPECT_EQ(empty.GetNumberOfPoints(), 0);
}

TEST(PathDraw, SampleCountsAndPlacement)
{
    CPath shortPath;
    shortPath.SetClosed(false);
    AddAll(shortPath, {{0, 0}, {2, 0}});
    EXPECT_EQ(shortPath.GetDrawSampleCount(), 0); // 0.5 rounds to 0
    CPath ten;
    ten.SetClosed(false);
    AddAll(ten, {{0, 0}, {10, 0}});
    EXPECT_EQ(ten.GetDrawSampleCount(), 2); // 2.5 rounds to even
    CPath square;
    AddAll(square, {{10, 10}, {110, 10}, {110, 110}, {10, 110}});
    // The expected counts fit a quarter of the length, rounded, with one more for a closed path:
    // 400 / 4 + 1 = 101.
    ASSERT_EQ(square.GetDrawSampleCount(), 101);

    // The caller supplies the buffer, so it must hold at least as many vertices as the sample
    // count.
    std::vector<PathDrawVertex> vertices(101);
    // With the flag false, vertices are placed relative to the path's first point, so (10, 10)
    // lands on the given origin. With true, further down, they keep the path's own coordinates.
    ASSERT_EQ(square.WriteDrawVertices(0, 0, false, 0.5f, 0xFF00FF00u, vertices.data()), 101);
    EXPECT_EQ(vertices[0].x, 0.0f);
    EXPECT_EQ(vertices[0].y, 0.0f);
    EXPECT_EQ(vertices[0].z, 0.5f);
    EXPECT_EQ(vertices[0].colour, 0xFF00FF00u);
    EXPECT_NEAR(vertices[25].x, 99.0099f, 1e-3); // t = 25/101 of 400, from the start
    ASSERT_EQ(square.WriteDrawVertices(0, 0, true, 0, 0, vertices.data()), 101);
    EXPECT_EQ(vertices[0].x, 10.0f);

    CPath huge;
    huge.SetClosed(false);
    AddAll(huge, {{0, 0}, {3e38f, 0}});
    // A quarter of such a length is far beyond the range of int, so the count has to be capped
    // rather than simply converted.
    EXPECT_EQ(huge.GetDrawSampleCount(), kPathMaxDrawSamples);
}

} // namespace
