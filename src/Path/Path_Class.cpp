/*
 * Keeps a path as an array of control points and derives from it a polyline whose entries carry
 * the distance from the start. Changes to the points, kind, closing or precision go through
 * Rebuild, which makes the polyline again, straight or smooth, and then measures it; Clear simply
 * empties both arrays. GetPosition turns a fraction of the total length into a place and speed by
 * searching those distances, and drawing samples the path through it. Both arrays belong to the
 * path and may move when they grow, so pointers into them do not outlast a change.
 */
#include "Path/Path_Class.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"

namespace {

// GetPoint returns a reference, so its answer for a bad index needs storage that outlives the
// call.
const PathPoint s_zeroPoint = {0.0f, 0.0f, 0.0f};

constexpr float kPi = 3.1415927f;

// Squared distance below which a curve half is not subdivided further.
constexpr float kSubdivideDistanceSq = 16.0f;

// Speed is averaged like a coordinate, so it changes smoothly along a curve too.
PathPoint Mid(const PathPoint& a, const PathPoint& b)
{
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

float DistanceSq(const PathPoint& a, const PathPoint& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Capacity for `needed` elements: at least `needed + step`, and growing by half at least so that
// long paths do not copy their arrays once per added point.
int GrownCapacity(int current, int needed, int step)
{
    // The sum is made in 64 bits so it cannot overflow. Growing from 100 to 101 with step 5 gives
    // 150, the larger of 106 and 150. The upper cap can make the result smaller than needed, which
    // the callers test for.
    int64_t capacity = static_cast<int64_t>(needed) + step;
    capacity = std::max<int64_t>(capacity, static_cast<int64_t>(current) + current / 2);
    return static_cast<int>(std::min<int64_t>(capacity, INT_MAX / 32));
}

} // namespace

CPath::~CPath()
{
    MM_FREE(m_points);
    MM_FREE(m_poly);
}

bool CPath::ReservePoints(int count)
{
    if (count <= m_pointCapacity)
        return true;
    const int capacity = GrownCapacity(m_pointCapacity, count, 5);
    if (capacity < count)
        return false;
    // The pointer and capacity are replaced together and only on success, so a failed growth
    // leaves both members as they were.
    void* grown = MM_REALLOC(m_points, static_cast<size_t>(capacity) * sizeof(PathPoint));
    if (grown == nullptr)
        return false;
    m_points = static_cast<PathPoint*>(grown);
    m_pointCapacity = capacity;
    return true;
}

bool CPath::ReservePolyline(int count)
{
    if (count <= m_polyCapacity)
        return true;
    const int capacity = GrownCapacity(m_polyCapacity, count, 10);
    if (capacity < count)
        return false;
    void* grown = MM_REALLOC(m_poly, static_cast<size_t>(capacity) * sizeof(PathPolylinePoint));
    if (grown == nullptr)
        return false;
    m_poly = static_cast<PathPolylinePoint*>(grown);
    m_polyCapacity = capacity;
    return true;
}

// The distance is written as 0 here and filled in by ComputeLength. A failure is remembered in
// m_polyFailed so that Rebuild can drop the whole polyline.
bool CPath::PushPolyline(float x, float y, float speed)
{
    if (m_polyCount >= m_polyCapacity && !ReservePolyline(m_polyCount + 1)) {
        m_polyFailed = true;
        return false;
    }
    m_poly[m_polyCount++] = {x, y, speed, 0.0f};
    return true;
}

// Must run after any change to the points or settings, since sampling reads only the polyline.
// After a failure the length becomes 0 and GetPosition gives its defaults for an empty path.
void CPath::Rebuild()
{
    m_polyFailed = false;
    if (m_kind == kPathSmooth)
        BuildSmooth();
    else
        BuildStraight();
    if (m_polyFailed)
        m_polyCount = 0; // a partial polyline would sample wrongly: better none
    ComputeLength();
}

void CPath::BuildStraight()
{
    m_polyCount = 0;
    if (m_count == 0)
        return;
    // Reserves everything at once, so the loop can write without checks. A closed path repeats its
    // first point at the end: 3 points give 4 entries.
    if (!ReservePolyline(m_count + (m_closed ? 1 : 0))) {
        m_polyFailed = true;
        return;
    }
    for (int i = 0; i < m_count; ++i)
        m_poly[m_polyCount++] = {m_points[i].x, m_points[i].y, m_points[i].speed, 0.0f};
    if (m_closed)
        m_poly[m_polyCount++] = {m_points[0].x, m_points[0].y, m_points[0].speed, 0.0f};
}

// Each inner point is the control of a quadratic curve that runs between the midpoints to its two
// neighbours. Adjoining curves share a midpoint and a tangent there, so the joins are smooth.
void CPath::BuildSmooth()
{
    m_polyCount = 0;
    const int n = m_count;
    if (n == 0)
        return;
    // Clamped here as well because Set stores the precision as given.
    const int depth = std::clamp(m_precision, 0, kPathMaxPrecision);
    if (!m_closed)
        PushPolyline(m_points[0].x, m_points[0].y, m_points[0].speed);
    // An open path has a curve for each point but the first and last; a closed one has n, with
    // indices wrapping round. For n = 4 the controls are points 1, 2, 3 and 0.
    const int last = m_closed ? n : n - 2;
    for (int i = 1; i <= last && !m_polyFailed; ++i) {
        const PathPoint& previous = m_points[i - 1];
        const PathPoint& control = m_points[i % n];
        const PathPoint& next = m_points[(i + 1) % n];
        Subdivide(depth, Mid(previous, control), control, Mid(control, next));
    }
    // A closed curve starts on the piece around point 1, not at point 0, so closing repeats the
    // first polyline entry and not the first control point.
    if (m_closed) {
        // With no subdivision point (precision 0) there is nothing to close: the polyline stays
        // empty.
        if (m_polyCount > 0)
            PushPolyline(m_poly[0].x, m_poly[0].y, m_poly[0].speed);
    } else {
        // With two points no curve is made, and the path is the straight line between them.
        PushPolyline(m_points[n - 1].x, m_points[n - 1].y, m_points[n - 1].speed);
    }
}

// Emits the inner points of the curve with ends s and e and control c, in order along it: the
// first half by recursion, the middle, then the second half by looping. The ends themselves are
// not emitted. Depth 3 gives at most 7 points.
void CPath::Subdivide(int depth, PathPoint s, PathPoint c, PathPoint e)
{
    for (int pass = 0; pass < depth; ++pass) {
        // The curve's point at one half, by the quadratic Bézier formula: s = 0, c = 8, e = 16
        // gives 8.
        const PathPoint middle = {(s.x + 2.0f * c.x + e.x) / 4.0f, (s.y + 2.0f * c.y + e.y) / 4.0f,
                                  (s.speed + 2.0f * c.speed + e.speed) / 4.0f};
        if (DistanceSq(s, c) > kSubdivideDistanceSq)
            Subdivide(depth - pass - 1, s, Mid(s, c), middle);
        if (!PushPolyline(middle.x, middle.y, middle.speed))
            return;
        // Written as a negation so that NaN coordinates also end the loop.
        if (!(DistanceSq(c, e) > kSubdivideDistanceSq))
            return;
        s = middle;
        c = Mid(c, e);
    }
}

// Stores running totals: points (0,0), (3,4), (3,10) get 0, 5 and 11. GetPosition's search depends
// on these never decreasing.
void CPath::ComputeLength()
{
    if (m_polyCount == 0) {
        m_length = 0.0f;
        return;
    }
    m_poly[0].length = 0.0f;
    for (int i = 1; i < m_polyCount; ++i) {
        const float dx = m_poly[i].x - m_poly[i - 1].x;
        const float dy = m_poly[i].y - m_poly[i - 1].y;
        m_poly[i].length = m_poly[i - 1].length + std::sqrt(dx * dx + dy * dy);
    }
    m_length = m_poly[m_polyCount - 1].length;
}

int CPath::AddPoint(float x, float y, float speed)
{
    const int index = m_count;
    InsertPoint(index, x, y, speed);
    // InsertPoint returns nothing, so a count that has not grown is how failure is noticed.
    return m_count > index ? index : -1;
}

// Adds all points with a single rebuild. Zero points succeed without a change, even with a null
// pointer. The source must not lie in this path's own array, which may move while reserving;
// Append treats that case apart.
bool CPath::AddPoints(const PathPoint* points, int count)
{
    if (count <= 0 || points == nullptr)
        return count == 0;
    // Comparing against the limit minus the current count avoids overflowing the sum.
    if (count > INT_MAX / 64 - m_count || !ReservePoints(m_count + count))
        return false;
    std::memmove(m_points + m_count, points, static_cast<size_t>(count) * sizeof(PathPoint));
    m_count += count;
    Rebuild();
    return true;
}

void CPath::InsertPoint(int index, float x, float y, float speed)
{
    if (index < 0 || index > m_count)
        return;
    if (m_count >= m_pointCapacity && !ReservePoints(m_count + 1))
        return;
    // Moves the tail up one place: inserting at 2 among 5 points shifts 3 of them. An index equal
    // to the count shifts none and appends.
    std::memmove(m_points + index + 1, m_points + index, static_cast<size_t>(m_count - index) * sizeof(PathPoint));
    m_points[index] = {x, y, speed};
    ++m_count;
    Rebuild();
}

void CPath::ChangePoint(int index, float x, float y, float speed)
{
    if (index < 0 || index >= m_count)
        return;
    m_points[index] = {x, y, speed};
    Rebuild();
}

void CPath::DeletePoint(int index)
{
    if (index < 0 || index >= m_count)
        return;
    // Closes the gap; deleting the last point moves nothing. The capacity is kept for later
    // points.
    std::memmove(m_points + index, m_points + index + 1, static_cast<size_t>(m_count - index - 1) * sizeof(PathPoint));
    --m_count;
    Rebuild();
}

// Kind, closing and precision survive, so points added later are built with the same settings.
void CPath::Clear()
{
    MM_FREE(m_points);
    MM_FREE(m_poly);
    m_points = nullptr;
    m_poly = nullptr;
    m_pointCapacity = 0;
    m_polyCapacity = 0;
    m_count = 0;
    m_polyCount = 0;
    m_length = 0.0f;
}

void CPath::Append(const CPath* other)
{
    if (other == nullptr || other->m_count == 0)
        return;
    if (other == this) {
        // Appending a path to itself doubles its points; the source must not move while copying.
        const int count = m_count;
        // The copy below reads m_points only after this call, when the array has its final place,
        // and the two halves do not overlap.
        if (!ReservePoints(count * 2))
            return;
        std::memcpy(m_points + count, m_points, static_cast<size_t>(count) * sizeof(PathPoint));
        m_count = count * 2;
        Rebuild();
        return;
    }
    // Only the points are taken over; this path keeps its own kind, closing and precision.
    AddPoints(other->m_points, other->m_count);
}

void CPath::Assign(const CPath* other)
{
    if (other == nullptr || other == this)
        return;
    Set(other->m_kind, other->m_closed, other->m_precision, other->m_points, other->m_count);
}

// The checks and the reservation come before the first write, so a false result leaves the path as
// it was. A kind other than smooth is stored as straight.
bool CPath::Set(int kind, bool closed, int precision, const PathPoint* points, int count)
{
    if (count < 0 || (count > 0 && points == nullptr) || !ReservePoints(count))
        return false;
    m_kind = kind == kPathSmooth ? kPathSmooth : kPathStraight;
    m_closed = closed;
    m_precision = precision;
    // With a count of zero the pointer may be null, which memcpy must not be given.
    if (count > 0)
        std::memcpy(m_points, points, static_cast<size_t>(count) * sizeof(PathPoint));
    m_count = count;
    Rebuild();
    return true;
}

void CPath::SetKind(int kind)
{
    m_kind = kind == kPathSmooth ? kPathSmooth : kPathStraight;
    Rebuild();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    Rebuild();
}

void CPath::SetPrecision(int precision)
{
    m_precision = std::clamp(precision, 0, kPathMaxPrecision);
    Rebuild();
}

void CPath::Shift(float dx, float dy)
{
    for (int i = 0; i < m_count; ++i) {
        m_points[i].x += dx;
        m_points[i].y += dy;
    }
    Rebuild();
}

// The centre of the bounding box, not the average of the points: x values 0, 2 and 10 give 5. For
// an empty path the two starting limits cancel out to 0.
void CPath::Centre(float* cx, float* cy) const
{
    float minX = 100000000.0f, minY = 100000000.0f;
    float maxX = -100000000.0f, maxY = -100000000.0f;
    for (int i = 0; i < m_count; ++i) {
        minX = std::min(minX, m_points[i].x);
        maxX = std::max(maxX, m_points[i].x);
        minY = std::min(minY, m_points[i].y);
        maxY = std::max(maxY, m_points[i].y);
    }
    *cx = (minX + maxX) / 2.0f;
    *cy = (minY + maxY) / 2.0f;
}

void CPath::Scale(float xscale, float yscale)
{
    float cx, cy;
    // Taken before the loop, as the points it depends on change there. With a centre of 50 and
    // scale 2, x = 70 becomes 90; a negative scale also mirrors.
    Centre(&cx, &cy);
    for (int i = 0; i < m_count; ++i) {
        m_points[i].x = (m_points[i].x - cx) * xscale + cx;
        m_points[i].y = (m_points[i].y - cy) * yscale + cy;
    }
    Rebuild();
}

void CPath::Rotate(float degrees)
{
    float cx, cy;
    Centre(&cx, &cy);
    const float radians = degrees * kPi / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    for (int i = 0; i < m_count; ++i) {
        const float x = m_points[i].x - cx;
        const float y = m_points[i].y - cy;
        // Positive angles turn counter-clockwise on a screen whose y grows downwards: at 90
        // degrees a point right of the centre goes above it. Both offsets are saved first because
        // each result needs the two old values.
        m_points[i].x = c * x + s * y + cx;
        m_points[i].y = c * y - s * x + cy;
    }
    Rebuild();
}

// Reflects left and right about the box centre, so the bounding box stays in place: with the
// centre at 5, x = 2 becomes 8.
void CPath::Mirror()
{
    float cx, cy;
    Centre(&cx, &cy);
    for (int i = 0; i < m_count; ++i)
        m_points[i].x = -(m_points[i].x - cx) + cx;
    Rebuild();
}

void CPath::Flip()
{
    float cx, cy;
    Centre(&cx, &cy);
    for (int i = 0; i < m_count; ++i)
        m_points[i].y = -(m_points[i].y - cy) + cy;
    Rebuild();
}

void CPath::Reverse()
{
    if (m_count < 2)
        return;
    // Each point takes its speed along. On a closed path the former last point becomes the first.
    std::reverse(m_points, m_points + m_count);
    Rebuild();
}

// Maps a fraction of the path's length to a point and speed; values outside 0 to 1 are held at the
// ends. An empty path answers (0, 0) with speed 100.
void CPath::GetPosition(double position, double* x, double* y, double* speed) const
{
    double outX = 0.0, outY = 0.0, outSpeed = 100.0;
    if (m_polyCount > 0) {
        const double t = std::clamp(position, 0.0, 1.0); // NaN stays NaN and falls to the start below
        // The negated test sends NaN to the start. A path without length also stops here, before
        // any search or division.
        if (m_polyCount == 1 || m_length == 0.0f || !(t > 0.0)) {
            outX = m_poly[0].x;
            outY = m_poly[0].y;
            outSpeed = m_poly[0].speed;
        } else if (t >= 1.0) {
            const PathPolylinePoint& end = m_poly[m_polyCount - 1];
            outX = end.x;
            outY = end.y;
            outSpeed = end.speed;
        } else {
            const double along = static_cast<double>(m_length) * t;
            // The segment: the last i (at most count - 2) whose successor's length is not above
            // `along`; lengths never decrease.
            const PathPolylinePoint* first = m_poly + 1;
            // Leaving out the last entry guarantees that i + 1 exists. With distances 0, 5, 11 and
            // position 0.5, along is 5.5, i is 1 and f is 0.5 / 6, about 0.083.
            const PathPolylinePoint* end = m_poly + (m_polyCount - 1);
            const PathPolylinePoint* found = std::partition_point(
                first, end, [along](const PathPolylinePoint& p) { return along >= p.length; });
            const int i = static_cast<int>(found - m_poly) - 1;
            const PathPolylinePoint& a = m_poly[i];
            const PathPolylinePoint& b = m_poly[i + 1];
            const double span = static_cast<double>(b.length) - a.length;
            // Entries at the same place share a distance, which would make the division below 0 /
            // 0.
            if (span == 0.0) {
                outX = a.x;
                outY = a.y;
                outSpeed = a.speed;
            } else {
                const double f = (along - a.length) / span;
                outX = a.x + (static_cast<double>(b.x) - a.x) * f;
                outY = a.y + (static_cast<double>(b.y) - a.y) * f;
                outSpeed = a.speed + (static_cast<double>(b.speed) - a.speed) * f;
            }
        }
    }
    if (x != nullptr)
        *x = outX;
    if (y != nullptr)
        *y = outY;
    if (speed != nullptr)
        *speed = outSpeed;
}

double CPath::GetX(double position) const
{
    double x;
    GetPosition(position, &x, nullptr, nullptr);
    return x;
}

double CPath::GetY(double position) const
{
    double y;
    GetPosition(position, nullptr, &y, nullptr);
    return y;
}

double CPath::GetSpeed(double position) const
{
    double speed;
    GetPosition(position, nullptr, nullptr, &speed);
    return speed;
}

// The reference points into the path's array, so it holds only until the points next change.
const PathPoint& CPath::GetPoint(int index) const
{
    if (index < 0 || index >= m_count)
        return s_zeroPoint;
    return m_points[index];
}

// One sample for about every 4 units: a length of 100 gives 25, or 26 when closed. A length that
// rounds to no samples draws nothing.
int CPath::GetDrawSampleCount() const
{
    const float quarter = m_length * 0.25f;
    // Written as a negation so that a NaN length gives 0.
    if (!(quarter >= 0.0f))
        return 0;
    // The limit is applied before the conversion to int, which a huge length would otherwise
    // overflow.
    const float nearest = std::nearbyint(std::min(quarter, static_cast<float>(kPathMaxDrawSamples)));
    int samples = static_cast<int>(nearest);
    if (samples == 0)
        return 0;
    if (m_closed)
        ++samples;
    return std::min(samples, kPathMaxDrawSamples);
}

// The buffer must have room for GetDrawSampleCount vertices; the return value is how many were
// written.
int CPath::WriteDrawVertices(float x, float y, bool absolute, float z, uint32_t colour, PathDrawVertex* out) const
{
    const int samples = GetDrawSampleCount();
    if (samples == 0 || out == nullptr)
        return 0;
    double offsetX = 0.0, offsetY = 0.0;
    // A relative path is moved so that its start lands on (x, y); for an absolute one x and y are
    // ignored.
    if (!absolute) {
        double startX, startY;
        GetPosition(0.0, &startX, &startY, nullptr);
        offsetX = x - startX;
        offsetY = y - startY;
    }
    // Equal steps of the fraction are equal distances along the path, so samples are evenly spaced
    // whatever the gaps between control points.
    const float step = 1.0f / static_cast<float>(samples);
    float t = 0.0f;
    for (int i = 0; i < samples; ++i) {
        double px, py;
        GetPosition(t, &px, &py, nullptr);
        out[i] = {static_cast<float>(px + offsetX), static_cast<float>(py + offsetY), z, colour};
        t += step;
    }
    return samples;
}

void CPath::Draw(float x, float y, bool absolute, float z, uint32_t colour) const
{
    const int samples = GetDrawSampleCount();
    if (samples == 0)
        return;
    // The count reserved here equals the count WriteDrawVertices fills in, as both come from
    // GetDrawSampleCount and the path does not change in between.
    void* vertices = GR_AllocVerts(pr_linestrip, nullptr, sizeof(PathDrawVertex), static_cast<uint32_t>(samples));
    if (vertices != nullptr)
        WriteDrawVertices(x, y, absolute, z, colour, static_cast<PathDrawVertex*>(vertices));
}
