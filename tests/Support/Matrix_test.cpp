/*
 * Checks the 4 x 4 matrix routines under one convention: 16 floats stored row by row, points as
 * row vectors multiplied from the left, and translation in elements 12 to 14. Results are compared
 * either element by element with hand-worked matrices or by sending points through Transform and
 * checking where they land. Where the expected value repeats the same float arithmetic the
 * comparison is exact; a tolerance is used where rounding may differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Support/Support_Matrix.h"

namespace {

// p x M for a row vector p.
void Transform(const float m[16], const float p[4], float out[4])
{
    // Element (row, column) is m[row * 4 + column], so out[j] is p times column j. Row 3 is
    // weighted by p[3], which is why translation acts only on points whose w is not 0.
    for (int j = 0; j < 4; ++j)
        out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + p[3] * m[12 + j];
}

// With a tolerance of 0 the values must be equal, although 0 and -0 still match and a NaN fails.
void ExpectMatrixNear(const float actual[16], const float expected[16], float tolerance = 1e-6f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

void ExpectIdentity(const float m[16])
{
    float identity[16];
    Matrix_SetIdentity(identity);
    ExpectMatrixNear(m, identity, 0.0f);
}

constexpr float kA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Scales by 2, 3 and 4 and then translates by 10, 20 and 30. The first element of kA x kB is 1 * 2
// + 4 * 10 = 42, whereas kB x kA would start with 2, so the expected product also fixes the
// operand order. These small integers are exact in float, which allows a tolerance of 0.
constexpr float kB[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1};
// kA x kB worked by hand.
constexpr float kAB[16] = {42, 86, 132, 4, 90, 178, 268, 8, 138, 270, 404, 12, 186, 362, 540, 16};

} // namespace

TEST(Matrix, MultiplyRowMajorProduct)
{
    float out[16];
    Matrix_Multiply(out, kA, kB);
    ExpectMatrixNear(out, kAB, 0.0f);

    float identity[16];
    Matrix_SetIdentity(identity);
    Matrix_Multiply(out, identity, kA);
    ExpectMatrixNear(out, kA, 0.0f);
    Matrix_Multiply(out, kA, identity);
    ExpectMatrixNear(out, kA, 0.0f);
}

TEST(Matrix, MultiplyInPlace)
{
    float a[16];
    std::memcpy(a, kA, sizeof a);
    Matrix_MultiplyAliasSafe(a, a, kB);
    ExpectMatrixNear(a, kAB, 0.0f);

    // Either operand may be the output.
    std::memcpy(a, kA, sizeof a);
    Matrix_Multiply(a, a, kB);
    ExpectMatrixNear(a, kAB, 0.0f);
    float b[16];
    std::memcpy(b, kB, sizeof b);
    // The right operand is the output here. Storing the first row of the product straight into b
    // would replace values that the later rows still need, so the inputs must be saved first.
    Matrix_Multiply(b, kA, b);
    ExpectMatrixNear(b, kAB, 0.0f);
}

TEST(Matrix, TranslationSitsInTheLastRow)
{
    float m[16];
    Matrix_SetIdentity(m);
    m[12] = 5;
    m[13] = -2;
    m[14] = 1;
    const float p[4] = {1, 1, 1, 1};
    float q[4];
    Transform(m, p, q);
    EXPECT_EQ(q[0], 6.0f);
    EXPECT_EQ(q[1], -1.0f);
    EXPECT_EQ(q[2], 2.0f);
    EXPECT_EQ(q[3], 1.0f);
}

TEST(Matrix, RotationZ)
{
    float m[16];
    // The angle is in degrees, and a positive one takes +x to -y: the point picks out row 0, whose
    // second element is -sin(90) = -1.
    Matrix_BuildRotationZ(m, 90.0f);
    const float p[4] = {1, 0, 0, 1};
    float q[4];
    Transform(m, p, q);
    EXPECT_NEAR(q[0], 0.0f, 1e-6f);
    EXPECT_NEAR(q[1], -1.0f, 1e-6f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);

    Matrix_BuildRotationZ(m, 0.0f);
    ExpectIdentity(m);
    // The angle goes through the single-precision constant.
    Matrix_BuildRotationZ(m, 30.0f);
    EXPECT_EQ(m[0], std::cos(30.0f * 0.017453292f));
    EXPECT_EQ(m[4], std::sin(30.0f * 0.017453292f));
    EXPECT_EQ(m[1], -m[4]);
}

TEST(Matrix, Ortho)
{
    float m[16];
    // Width, height, near and far. With a volume centred on the origin, x = 320 gives 320 * 2 /
    // 640 = 1 and y = -240 gives -1.
    Matrix_BuildOrtho(m, 640.0f, 480.0f, 1.0f, 32000.0f);
    const float expected[16] = {
        2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, 1.0f / 31999.0f, 0, 0, 0, 1.0f / (1.0f - 32000.0f), 1};
    ExpectMatrixNear(m, expected, 0.0f);
    // Depth runs 0 at near to 1 at far.
    float q[4];
    const float nearPoint[4] = {320, -240, 1, 1};
    Transform(m, nearPoint, q);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[1], -1.0f);
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    const float farPoint[4] = {0, 0, 32000, 1};
    Transform(m, farPoint, q);
    EXPECT_FLOAT_EQ(q[2], 1.0f);
}

TEST(Matrix, Perspectives)
{
    float m[16];
    // Field of view in radians, aspect, near and far. The angle is about a right angle, so ys is
    // about 1 and the x scale is ys divided by the aspect of 2. Element 11 is 1, which copies z
    // into w for the later divide.
    Matrix_BuildPerspectiveFov(m, 1.5707964f, 2.0f, 1.0f, 101.0f);
    const float ys = 1.0f / std::tan(1.5707964f / 2.0f);
    const float expected[16] = {ys / 2.0f, 0, 0, 0, 0, ys, 0, 0, 0, 0, 101.0f / 100.0f, 1, 0, 0, -101.0f / 100.0f, 0};
    ExpectMatrixNear(m, expected, 0.0f);

    // Takes the width and height of the near plane instead of an angle: the scales are 2 * 2 / 4 =
    // 1 and 2 * 2 / 2 = 2.
    Matrix_BuildPerspective(m, 4.0f, 2.0f, 2.0f, 10.0f);
    const float expected2[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 10.0f / 8.0f, 1, 0, 0, -20.0f / 8.0f, 0};
    ExpectMatrixNear(m, expected2, 0.0f);
    // A point on the far plane maps to depth 1 after the divide, the near plane to 0.
    float q[4];
    const float farPoint[4] = {0, 0, 10, 1};
    // For z = 10 the result is 10 * 1.25 - 2.5 = 10 with w = 10, so depth is 1; for z = 2 it is 2
    // * 1.25 - 2.5 = 0.
    Transform(m, farPoint, q);
    EXPECT_FLOAT_EQ(q[2] / q[3], 1.0f);
    const float nearPoint[4] = {0, 0, 2, 1};
    Transform(m, nearPoint, q);
    EXPECT_NEAR(q[2] / q[3], 0.0f, 1e-6f);
}

TEST(Matrix, DegenerateProjectionsGiveTheIdentity)
{
    float m[16];
    // Each call in this test makes one divisor zero: width, height, the depth range, the tangent
    // of half the angle, or the aspect. The builders return the identity rather than infinities or
    // NaNs.
    Matrix_BuildOrtho(m, 0.0f, 480.0f, 0.0f, 1.0f);
    ExpectIdentity(m);
    Matrix_BuildOrtho(m, 640.0f, 0.0f, 0.0f, 1.0f);
    ExpectIdentity(m);
    Matrix_BuildOrtho(m, 640.0f, 480.0f, 5.0f, 5.0f);
    ExpectIdentity(m);
    Matrix_BuildPerspectiveFov(m, 0.0f, 1.0f, 1.0f, 2.0f);
    ExpectIdentity(m);
    Matrix_BuildPerspectiveFov(m, 1.0f, 0.0f, 1.0f, 2.0f);
    ExpectIdentity(m);
    Matrix_BuildPerspective(m, 1.0f, 1.0f, 3.0f, 3.0f);
    ExpectIdentity(m);
}

TEST(Matrix, LookAt)
{
    // Looking down +z from the origin with y up: the identity.
    const float origin[3] = {0, 0, 0};
    const float ahead[3] = {0, 0, 5};
    const float up[3] = {0, 3, 0}; // the up vector is normalised first
    float m[16];
    Matrix_BuildLookAt(m, origin, ahead, up);
    ExpectIdentity(m);

    // The eye maps to the origin and the target onto the +z axis.
    const float eye[3] = {3, 4, -5};
    const float target[3] = {-1, 2, 7};
    Matrix_BuildLookAt(m, eye, target, up);
    float q[4];
    const float eyePoint[4] = {eye[0], eye[1], eye[2], 1};
    Transform(m, eyePoint, q);
    EXPECT_NEAR(q[0], 0.0f, 1e-5f);
    EXPECT_NEAR(q[1], 0.0f, 1e-5f);
    EXPECT_NEAR(q[2], 0.0f, 1e-5f);
    const float targetPoint[4] = {target[0], target[1], target[2], 1};
    Transform(m, targetPoint, q);
    // The offset from eye to target is (-4, -2, 12), so the distance is the root of 164, about
    // 12.8. A view matrix keeps lengths, so the target must land at exactly that depth.
    const float distance = std::sqrt(16.0f + 4.0f + 144.0f);
    EXPECT_NEAR(q[0], 0.0f, 1e-5f);
    EXPECT_NEAR(q[1], 0.0f, 1e-5f);
    EXPECT_NEAR(q[2], distance, 1e-4f);
    // The last column is 0, 0, 0, 1, so w stays 1 and no divide is needed after the view
    // transform.
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);

    // Eye on the target: no NaNs, only the translation-free zero axes.
    Matrix_BuildLookAt(m, eye, eye, up);
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(std::isnan(m[i])) << i;
}
