/*
 * Checks how a view and the world matrix turn into culling rectangles and clip coordinates, and
 * how a viewport reaches the device. The tests set a view, read the rectangles or matrices the
 * renderer derives from it, and compare them with values worked out by hand. View state and
 * matrices are shared by the whole renderer, so ViewTest puts an identity world matrix in place
 * before each of its tests. Matrix inversion is checked by itself at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Graphics/BatchFixture.h"
#include "Graphics/Graphics_View.h"
#include "Support/Support_Matrix.h"

namespace {

// A room point through world-view-projection, divided by w.
void ToClip(float x, float y, float out[2])
{
    const float* m = GR_GetMatrixPointer(GRMatrix_WorldViewProjection);
    // Points are row vectors, so the offsets come from elements 12, 13 and 15. The point has z =
    // 0, which is why elements 8, 9 and 11 take no part.
    const float cx = x * m[0] + y * m[4] + m[12];
    const float cy = x * m[1] + y * m[5] + m[13];
    const float cw = x * m[3] + y * m[7] + m[15];
    out[0] = cx / cw;
    out[1] = cy / cw;
}

void ExpectRect(const GRRect& rect, int left, int top, int right, int bottom, int tolerance = 0)
{
    EXPECT_NEAR(rect.left, left, tolerance);
    EXPECT_NEAR(rect.top, top, tolerance);
    EXPECT_NEAR(rect.right, right, tolerance);
    EXPECT_NEAR(rect.bottom, bottom, tolerance);
}

class ViewTest : public BatchTest
{
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        float identity[16];
        Matrix_SetIdentity(identity);
        GR_SetMatrix(GRMatrix_World, identity);
    }
};

} // namespace

TEST_F(ViewTest, CullRectangleOfAPlainView)
{
    GR_ComputeCullRect(0.0f, 0.0f, 640.0f, 480.0f, 0.0f);
    ExpectRect(GR_GetViewState().viewCull, 0, 0, 640, 480);
    // Fractional edges widen the rectangle: the left edge 10.5 gives 9 and the right edge 110.5
    // gives 111, while the whole edges -20 and 30 stay.
    GR_ComputeCullRect(10.5f, -20.0f, 100.0f, 50.0f, 0.0f);
    ExpectRect(GR_GetViewState().viewCull, 9, -20, 111, 30);
}

TEST_F(ViewTest, RotatedViewCullsAgainstItsRotatedBoundingBox)
{
    GR_ComputeCullRect(0.0f, 0.0f, 640.0f, 480.0f, 90.0f);
    // Width and height exchanged about the centre (320, 240).
    ExpectRect(GR_GetViewState().viewCull, 80, -80, 560, 560, 1);
    GR_ComputeCullRect(0.0f, 0.0f, 100.0f, 100.0f, 45.0f);
    // Half the diagonal of a 100 x 100 square: 70.7, cut to 70, so the box runs from -20 to 120.
    // The tolerance of 1 absorbs the cut and the rounding.
    const int half = int(100.0 * std::sqrt(2.0) / 2.0);
    ExpectRect(GR_GetViewState().viewCull, 50 - half, 50 - half, 50 + half, 50 + half, 1);
}

TEST_F(ViewTest, WorldCullRectangleFollowsTheInverseWorldMatrix)
{
    GR_SetView(0.0f, 0.0f, 640.0f, 480.0f, 0.0f);
    GR_UpdateCullRect();
    ExpectRect(GR_GetViewState().worldCull, 0, 0, 640, 480);

    float world[16];
    Matrix_SetIdentity(world);
    // Drawing moved right by 100 shows world x from 0 - 100 to 640 - 100.
    world[12] = 100.0f;
    GR_SetMatrix(GRMatrix_World, world);
    // Setting the world matrix only marks the rectangles as out of date; the update below computes
    // them.
    EXPECT_TRUE(GR_GetViewState().viewsDirty);
    GR_UpdateCullRect();
    EXPECT_FALSE(GR_GetViewState().viewsDirty);
    ExpectRect(GR_GetViewState().worldCull, -100, 0, 540, 480);

    // A singular world matrix is used as it is.
    float flat[16];
    Matrix_SetIdentity(flat);
    flat[0] = 0.0f;
    GR_SetMatrix(GRMatrix_World, flat);
    GR_UpdateCullRect();
    // Multiplying by the flat matrix itself takes x 0..640 to 0..0 and leaves y at 0..480.
    ExpectRect(GR_GetViewState().worldCull, 0, 0, 0, 480);
}

TEST_F(ViewTest, OrthographicViewMapsTheRoomRectangleOntoTheTarget)
{
    // Cleared first, so that the check below can only see a bit that GR_SetView raised.
    g_StateManager.dirty &= ~kSMDirty_Matrices;
    GR_SetView(100.0f, 50.0f, 640.0f, 480.0f, 0.0f);
    EXPECT_NE(g_StateManager.dirty & kSMDirty_Matrices, 0u);
    EXPECT_TRUE(GR_GetViewState().orthographic);
    float clip[2];
    ToClip(100.0f, 50.0f, clip); // top-left of the view: clip (-1, +1), the target's top row
    EXPECT_NEAR(clip[0], -1.0f, 1e-4f);
    EXPECT_NEAR(clip[1], 1.0f, 1e-4f);
    ToClip(740.0f, 530.0f, clip);
    EXPECT_NEAR(clip[0], 1.0f, 1e-4f);
    EXPECT_NEAR(clip[1], -1.0f, 1e-4f);
    // Depth of the plane z = 0 lies inside 0..1.
    const float* m = GR_GetMatrixPointer(GRMatrix_WorldViewProjection);
    // The z of the view's corner (100, 50, 0); w is 1 in an orthographic view, so nothing is
    // divided.
    const float z = 100.0f * m[2] + 50.0f * m[6] + m[14];
    EXPECT_GT(z, 0.0f);
    EXPECT_LT(z, 1.0f);

    // A quarter turn: the view's top-left corner shows at the target's top-right.
    GR_SetView(0.0f, 0.0f, 100.0f, 100.0f, 90.0f);
    ToClip(0.0f, 0.0f, clip);
    // Absolute values: the test accepts any corner of the target here.
    EXPECT_NEAR(std::fabs(clip[0]), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(clip[1]), 1.0f, 1e-4f);
}

TEST_F(ViewTest, PerspectiveViewShowsTheViewAtDepthZero)
{
    GR_Set3DMode(true); // perspective with it
    ASSERT_TRUE(GR_GetPerspective());
    GR_SetView(0.0f, 0.0f, 640.0f, 480.0f, 0.0f);
    EXPECT_FALSE(GR_GetViewState().orthographic);
    float clip[2];
    ToClip(0.0f, 0.0f, clip);
    EXPECT_NEAR(std::fabs(clip[0]), 1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(clip[1]), 1.0f, 1e-3f);
    // The middle of the view lies on the camera's axis, so it stays at clip (0, 0).
    ToClip(320.0f, 240.0f, clip);
    EXPECT_NEAR(clip[0], 0.0f, 1e-4f);
    EXPECT_NEAR(clip[1], 0.0f, 1e-4f);
    // A zero width gives no NaNs.
    GR_SetView(0.0f, 0.0f, 0.0f, 480.0f, 0.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(std::isnan(GR_GetMatrixPointer(GRMatrix_WorldViewProjection)[i]));
}

TEST_F(ViewTest, ViewportSetsViewportAndScissorAfterFlushing)
{
    // Three pending vertices of 16 bytes. They must be drawn before the viewport changes, or they
    // would land in the new one.
    std::memset(GR_AllocVerts(pr_trianglelist, nullptr, 16, 3), 0, 48);
    GR_SetViewport(10, 20, 300, 200);
    const auto order = Sequence({DevCall::Draw, DevCall::SetViewport, DevCall::SetScissorRect});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], DevCall::Draw);
    const auto viewport = Calls(DevCall::SetViewport).at(0);
    EXPECT_EQ(viewport.floats[0], 10.0f);
    EXPECT_EQ(viewport.floats[1], 20.0f);
    EXPECT_EQ(viewport.floats[2], 300.0f);
    EXPECT_EQ(viewport.floats[3], 200.0f);
    EXPECT_EQ(viewport.values[0], 0);
    EXPECT_EQ(viewport.values[1], 1000);
    const auto scissor = Calls(DevCall::SetScissorRect).at(0);
    // The scissor takes edges where the viewport takes a size: 10 + 300 = 310 and 20 + 200 = 220.
    EXPECT_EQ(scissor.values[0], 10);
    EXPECT_EQ(scissor.values[1], 20);
    EXPECT_EQ(scissor.values[2], 310);
    EXPECT_EQ(scissor.values[3], 220);
    const GRViewState& state = GR_GetViewState();
    EXPECT_EQ(state.viewportX, 10);
    EXPECT_EQ(state.viewportWidth, 300);
    EXPECT_EQ(state.viewportHeight, 200);
}

TEST(MatrixInvert, InvertsOrRefusesSingularMatrices)
{
    float m[16], inverse[16], product[16];
    Matrix_BuildRotationZ(m, 30.0f);
    m[12] = 3.0f;
    m[13] = -4.0f;
    // Stretching one element leaves a matrix that is no pure rotation, so its transpose would not
    // pass as the inverse.
    m[0] *= 2.0f;
    // Matrix_Invert works in place, so m is kept for the product.
    std::memcpy(inverse, m, sizeof m);
    ASSERT_TRUE(Matrix_Invert(inverse));
    Matrix_Multiply(product, m, inverse);
    // Elements 0, 5, 10 and 15 form the diagonal.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;

    float singular[16] = {};
    singular[0] = 1.0f;
    float copy[16];
    std::memcpy(copy, singular, sizeof copy);
    EXPECT_FALSE(Matrix_Invert(singular));
    // A refused matrix comes back byte for byte, so a caller can go on using it.
    EXPECT_EQ(std::memcmp(copy, singular, sizeof copy), 0);
}
