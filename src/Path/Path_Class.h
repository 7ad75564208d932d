#pragma once
// A path: control points {x, y, speed} that instances follow and the motion planners write.
//
// From the control points the path builds a polyline, straight (the points in order, the first
// one again at the end when closed) or smooth (quadratic curves through the midpoints of the
// control points, subdivided to the path's precision), with the running length at every point.
// Every query by position (0 the start, 1 the end) samples that polyline. Every operation that
// changes the points rebuilds the polyline and its length at once, so sampling during path
// following is a search over precomputed lengths.
//
// A new path has no points, kind straight, closed and precision 4. Main thread only.

#include <cstdint>

struct PathPoint
{
    float x;
    float y;
    float speed;
};

struct PathPolylinePoint
{
    float x;
    float y;
    float speed;
    float length; // distance along the polyline from its first point
};

enum PathKind : int32_t
{
    kPathStraight = 0,
    kPathSmooth = 1,
};

// Smoothing depth range.
inline constexpr int32_t kPathMaxPrecision = 8;
inline constexpr int32_t kPathDefaultPrecision = 4;

// A line-strip vertex of the 16-byte layout {x, y, z, colour 0xAABBGGRR}.
struct PathDrawVertex
{
    float x, y, z;
    uint32_t colour;
};
static_assert(sizeof(PathDrawVertex) == 16, "path vertices use the 16-byte layout");

// Most samples one drawing of a path takes (a line strip of that many vertices).
inline constexpr int32_t kPathMaxDrawSamples = 1 << 20;

class CPath
{
public:
    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    // Appends a point; returns its index (-1 when it could not be stored).
    int AddPoint(float x, float y, float speed);
    // Appends `count` points with one rebuild of the polyline; false when they could not be stored
    // (nothing changes then).
    bool AddPoints(const PathPoint* points, int count);
    // Inserts a point before `index` (0..count; other indices do nothing).
    void InsertPoint(int index, float x, float y, float speed);
    void ChangePoint(int index, float x, float y, float speed);
    void DeletePoint(int index);
    // No points, empty polyline, length 0; both arrays freed.
    void Clear();
    // Appends the other path's control points (nothing for a null or empty path).
    void Append(const CPath* other);
    // Takes the other path's kind, closed flag, precision and control points.
    void Assign(const CPath* other);

    // Kinds above 1 (and below 0) become straight.
    void SetKind(int kind);
    void SetClosed(bool closed);
    // Clamped to 0..8.
    void SetPrecision(int precision);

    void Shift(float dx, float dy);
    // Scale, rotation, mirror and flip act about the middle of the control points' bounding box.
    void Scale(float xscale, float yscale);
    // Counter-clockwise on screen for positive degrees.
    void Rotate(float degrees);
    void Mirror();
    void Flip();
    // Reverses the point order (nothing for fewer than 2 points).
    void Reverse();

    // Samples the polyline at `position` (clamped to 0..1). An empty polyline gives x 0, y 0,
    // speed 100.
    void GetPosition(double position, double* x, double* y, double* speed) const;
    double GetX(double position) const;
    double GetY(double position) const;
    double GetSpeed(double position) const;

    // The control point, or a zero point {0, 0, 0} for an index out of range.
    const PathPoint& GetPoint(int index) const;

    float GetLength() const { return m_length; }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int GetPrecision() const { return m_precision; }
    int GetNumberOfPoints() const { return m_count; }

    // The polyline (for path following and drawing).
    int GetPolylineCount() const { return m_polyCount; }
    const PathPolylinePoint* GetPolyline() const { return m_poly; }

    // Drawing: the number of line-strip vertices draw_path takes: nearest(length / 4), ties to
    // even, plus 1 when closed; 0 draws nothing. At most kPathMaxDrawSamples.
    int GetDrawSampleCount() const;
    // Writes GetDrawSampleCount() vertices: samples at i / count, placed so that position 0 lies at
    // (x, y) unless `absolute`, with depth `z` and colour 0xAABBGGRR. Returns the count written.
    int WriteDrawVertices(float x, float y, bool absolute, float z, uint32_t colour, PathDrawVertex* out) const;
    // Draws the path as one line strip through the primitive batch (format 16, no texture).
    void Draw(float x, float y, bool absolute, float z, uint32_t colour) const;

    // Loader entry: sets everything at once and rebuilds; the precision is stored as given and
    // smoothing uses it clamped to 0..8. False when the points could not be stored.
    bool Set(int kind, bool closed, int precision, const PathPoint* points, int count);

private:
    bool ReservePoints(int count);
    bool ReservePolyline(int count);
    bool PushPolyline(float x, float y, float speed);
    void Rebuild();
    void BuildStraight();
    void BuildSmooth();
    void Subdivide(int depth, PathPoint s, PathPoint c, PathPoint e);
    void ComputeLength();
    void Centre(float* cx, float* cy) const;

    int m_pointCapacity = 0;
    PathPoint* m_points = nullptr;
    int m_polyCapacity = 0;
    PathPolylinePoint* m_poly = nullptr;
    int m_count = 0;
    int m_kind = kPathStraight;
    bool m_closed = true;
    int m_precision = kPathDefaultPrecision;
    int m_polyCount = 0;
    float m_length = 0.0f;
    bool m_polyFailed = false; // an allocation failed while building the polyline
};
