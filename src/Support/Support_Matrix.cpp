/*
 * Builds view, projection and Z-rotation matrices, multiplies 4x4 matrices and inverts them in
 * place. The functions share no state and work on the arrays they are given. Builders that fill
 * single entries clear the matrix first, so they assign just the entries that are not zero. In a
 * product the left operand acts on a point first, so a view matrix stands to the left of the
 * projection.
 */
#include "Support/Support_Matrix.h"

#include <cmath>
#include <cstring>

namespace {

struct Vec3
{
    float x, y, z;
};

inline Vec3 Sub(const float a[3], const float b[3]) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float Dot(const Vec3& a, const float b[3]) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }

// v / |v|; a zero vector stays zero instead of turning into NaNs.
inline Vec3 Normalise(const Vec3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

// The parameter is really a pointer, so the size is spelled out; sizeof out would give the size of
// a pointer.
inline void SetZero(float out[16]) { std::memset(out, 0, 16 * sizeof(float)); }

} // namespace

void Matrix_SetIdentity(float out[16])
{
    SetZero(out);
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void Matrix_Multiply(float out[16], const float a[16], const float b[16])
{
    // Computed into a local matrix first, so out may alias either operand.
    float product[16];
    for (int i = 0; i < 4; ++i) {
        const float* row = a + 4 * i;
        for (int j = 0; j < 4; ++j)
            product[4 * i + j] = row[0] * b[j] + row[1] * b[4 + j] + row[2] * b[8 + j] + row[3] * b[12 + j];
    }
    std::memcpy(out, product, sizeof product);
}

void Matrix_MultiplyAliasSafe(float out[16], const float a[16], const float b[16]) { Matrix_Multiply(out, a, b); }

void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3])
{
    const Vec3 z = Normalise(Sub(target, eye));
    // The operand order sets the handedness: up (0,1,0) with z (0,0,1) gives x (1,0,0). If up is
    // zero, x and y become zero too and the matrix has no inverse.
    const Vec3 x = Normalise(Cross(Normalise({up[0], up[1], up[2]}), z));
    const Vec3 y = Normalise(Cross(z, x));

    SetZero(out);
    // The axes go into columns, so a row vector times this matrix yields its dot product with each
    // axis.
    out[0] = x.x;
    out[4] = x.y;
    out[8] = x.z;
    out[1] = y.x;
    out[5] = y.y;
    out[9] = y.z;
    out[2] = z.x;
    out[6] = z.y;
    out[10] = z.z;
    // Cancels the eye's own projection on each axis, so the eye itself lands at the origin.
    out[12] = -Dot(x, eye);
    out[13] = -Dot(y, eye);
    out[14] = -Dot(z, eye);
    out[15] = 1.0f;
}

void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_SetIdentity(out);
        return;
    }
    SetZero(out);
    out[0] = 2.0f / width;
    out[5] = 2.0f / height;
    // With zNear 1 and zFar 5 this is 0.25 and out[14] is -0.25, so depth 1 maps to 0 and depth 5
    // to 1.
    out[10] = 1.0f / (zFar - zNear);
    out[14] = zNear / (zNear - zFar);
    out[15] = 1.0f;
}

void Matrix_BuildPerspectiveFov(float out[16], float fovY, float aspect, float zNear, float zFar)
{
    if (fovY == 0.0f || aspect == 0.0f || zNear == zFar) {
        Matrix_SetIdentity(out);
        return;
    }
    // fovY is the full vertical angle in radians, unlike the degrees Matrix_BuildRotationZ takes.
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    SetZero(out);
    out[0] = yScale / aspect;
    out[5] = yScale;
    out[10] = zFar / (zFar - zNear);
    // Copies view depth into w, and out[15] stays 0. With zNear 1 and zFar 5, depth 5 gives 5 x
    // 1.25 - 1.25 = 5, which becomes 1 after the divide by w.
    out[11] = 1.0f;
    out[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_SetIdentity(out);
        return;
    }
    SetZero(out);
    // width and height are measured at the near plane: x = width / 2 at depth zNear gives zNear,
    // or 1 after the divide by w.
    out[0] = 2.0f * zNear / width;
    out[5] = 2.0f * zNear / height;
    out[10] = zFar / (zFar - zNear);
    out[11] = 1.0f;
    out[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildRotationZ(float out[16], float degrees)
{
    const float radians = degrees * 0.017453292f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    SetZero(out);
    // With row vectors, 90 degrees takes (1,0) to (0,-1).
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
    out[10] = 1.0f;
    out[15] = 1.0f;
}

bool Matrix_Invert(float m[16])
{
    // Cofactor expansion in double precision through 2 x 2 sub-determinants.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m[i];
    // s0 to s5 come from the first two rows and c0 to c5 from the last two, over the same column
    // pairs. The determinant pairs those whose indices add up to 5, since their columns complement
    // each other.
    const double s0 = a[0] * a[5] - a[4] * a[1];
    const double s1 = a[0] * a[6] - a[4] * a[2];
    const double s2 = a[0] * a[7] - a[4] * a[3];
    const double s3 = a[1] * a[6] - a[5] * a[2];
    const double s4 = a[1] * a[7] - a[5] * a[3];
    const double s5 = a[2] * a[7] - a[6] * a[3];
    const double c5 = a[10] * a[15] - a[14] * a[11];
    const double c4 = a[9] * a[15] - a[13] * a[11];
    const double c3 = a[9] * a[14] - a[13] * a[10];
    const double c2 = a[8] * a[15] - a[12] * a[11];
    const double c1 = a[8] * a[14] - a[12] * a[10];
    const double c0 = a[8] * a[13] - a[12] * a[9];
    const double determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Also rejects infinite or NaN results. There is no tolerance, so a nearly singular matrix is
    // still inverted.
    if (determinant == 0.0 || !std::isfinite(determinant))
        return false;
    const double r = 1.0 / determinant;
    const double out[16] = {
        (a[5] * c5 - a[6] * c4 + a[7] * c3) * r,     (-a[1] * c5 + a[2] * c4 - a[3] * c3) * r,
        (a[13] * s5 - a[14] * s4 + a[15] * s3) * r,  (-a[9] * s5 + a[10] * s4 - a[11] * s3) * r,
        (-a[4] * c5 + a[6] * c2 - a[7] * c1) * r,    (a[0] * c5 - a[2] * c2 + a[3] * c1) * r,
        (-a[12] * s5 + a[14] * s2 - a[15] * s1) * r, (a[8] * s5 - a[10] * s2 + a[11] * s1) * r,
        (a[4] * c4 - a[5] * c2 + a[7] * c0) * r,     (-a[0] * c4 + a[1] * c2 - a[3] * c0) * r,
        (a[12] * s4 - a[13] * s2 + a[15] * s0) * r,  (-a[8] * s4 + a[9] * s2 - a[11] * s0) * r,
        (-a[4] * c3 + a[5] * c1 - a[6] * c0) * r,    (a[0] * c3 - a[1] * c1 + a[2] * c0) * r,
        (-a[12] * s3 + a[13] * s1 - a[14] * s0) * r, (a[8] * s3 - a[9] * s1 + a[10] * s0) * r,
    };
    for (int i = 0; i < 16; ++i)
        m[i] = float(out[i]);
    return true;
}
