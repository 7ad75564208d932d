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

void Matrix_MultiplyAliasSafe(float out[16], const float a[16], const float b[16])
{
    Matrix_Multiply(out, a, b);
}

void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3])
{
    const Vec3 z = Normalise(Sub(target, eye));
    const Vec3 x = Normalise(Cross(Normalise({up[0], up[1], up[2]}), z));
    const Vec3 y = Normalise(Cross(z, x));

    SetZero(out);
    out[0] = x.x;
    out[4] = x.y;
    out[8] = x.z;
    out[1] = y.x;
    out[5] = y.y;
    out[9] = y.z;
    out[2] = z.x;
    out[6] = z.y;
    out[10] = z.z;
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
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    SetZero(out);
    out[0] = yScale / aspect;
    out[5] = yScale;
    out[10] = zFar / (zFar - zNear);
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
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
    out[10] = 1.0f;
    out[15] = 1.0f;
}
