/*
 * Drives the stack of surface render targets and checks the viewport, the view, the bound target
 * and the error texts along the way. A push binds a surface and a matching pop brings back what
 * was there before, so the tests follow both the stack depth and the current target. Freeing and
 * resizing are tried on bound surfaces, and releasing on the application surface. The stack and
 * the collected errors carry over from call to call, so the order of steps within a test matters.
 */
#include <cstring>
#include <vector>

#include "GraphicsFixture.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"

using SurfaceTest = GraphicsTest;

TEST_F(SurfaceTest, NestedTargetsRestoreViewportAndView)
{
    const int a = Surface_Create(100, 50, -1), b = Surface_Create(30, 20, -1);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_TRUE(Surface_PushTarget(0, a));
    EXPECT_EQ(GR_GetViewState().viewportWidth, 100);
    ASSERT_TRUE(Surface_PushTarget(0, b));
    EXPECT_EQ(GR_GetViewState().viewportWidth, 30);
    EXPECT_FLOAT_EQ(GR_GetViewState().height, 20);
    EXPECT_EQ(Surface_GetTarget(), b);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(GR_GetViewState().viewportWidth, 100);
    EXPECT_FLOAT_EQ(GR_GetViewState().width, 100);
    EXPECT_EQ(Surface_GetTarget(), a);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(GR_GetViewState().viewportWidth, 640);
    EXPECT_FLOAT_EQ(GR_GetViewState().width, 640);
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(GR_GetRenderTargetLevel(), 0);

    // The same surface twice: the first reset restores nothing, the second both.
    ASSERT_TRUE(Surface_PushTarget(0, a));
    ASSERT_TRUE(Surface_PushTarget(0, a));
    EXPECT_EQ(Surface_GetStackDepth(), 2);
    // A width of 7 marks the viewport: it survives the first pop, which restores nothing, and
    // gives way to 640 at the second.
    GR_SetViewport(0, 0, 7, 480);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(GR_GetViewState().viewportWidth, 7);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(GR_GetViewState().viewportWidth, 640);
}

TEST_F(SurfaceTest, StackOverflowAndUnderflowMessages)
{
    EXPECT_FALSE(Surface_PopTarget());
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Unbalanced surface stack. you are trying to pop a surface that has not been set.");

    // A ninth change to a different surface: the render-target sets are full.
    std::vector<int> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(Surface_Create(8, 8, -1));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Surface_PushTarget(0, ids[size_t(i)]));
    EXPECT_FALSE(Surface_PushTarget(0, ids[8]));
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_EQ(m_errors[1],
              "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(Surface_GetStackDepth(), 9) << "the failed push still needs its reset";
    // The same surface again up to 17 entries, then the 18th fails.
    while (Surface_GetStackDepth() < kSurfaceStackSize)
        ASSERT_TRUE(Surface_PushTarget(0, ids[7]));
    // Pushing the surface that was bound last needs no new set, so here the stack's own limit is
    // met; its message differs from the earlier one in the capital S.
    EXPECT_FALSE(Surface_PushTarget(0, ids[7]));
    ASSERT_EQ(m_errors.size(), 3u);
    EXPECT_EQ(m_errors[2],
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");

    // The stack is still full here, so this text shows that a missing surface is reported ahead of
    // a full stack.
    EXPECT_FALSE(Surface_PushTarget(0, 555));
    EXPECT_EQ(m_errors.back(), "Trying to set a surface target that does not exist.");
    EXPECT_FALSE(Surface_PushTarget(4, ids[0]));
}

TEST_F(SurfaceTest, FreeingABoundSurfaceUnbindsItWithoutPoppingOthers)
{
    const int outer = Surface_Create(64, 64, -1), inner = Surface_Create(32, 32, -1);
    ASSERT_TRUE(Surface_PushTarget(0, outer));
    ASSERT_TRUE(Surface_PushTarget(0, inner));
    Surface_Free(inner, false);
    // front() is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(m_errors.empty()) << m_errors.front();
    EXPECT_FALSE(Surface_Exists(inner));
    // No target is bound now, although two pushes are still on the stack.
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(Surface_GetStackDepth(), 2) << "the pushes stay, each with its reset";
    EXPECT_EQ(GR_GetRenderTarget(0), nullptr);
    // The reset that belongs to the inner push brings the outer surface back.
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Surface_GetTarget(), outer);
    EXPECT_EQ(GR_GetViewState().viewportWidth, 64);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(Surface_GetTarget(), -1);

    // Resizing a bound surface is refused; unbound it keeps its id.
    ASSERT_TRUE(Surface_PushTarget(0, outer));
    EXPECT_FALSE(Surface_Resize(outer, 10, 10));
    EXPECT_EQ(m_errors.back(), "Surface in use via surface_set_target(). It can not be resized until it has been "
                               "removed from the surface stack.");
    ASSERT_TRUE(Surface_PopTarget());
    // Width and height differ so that a swap of the two would show.
    EXPECT_TRUE(Surface_Resize(outer, 10, 12));
    EXPECT_EQ(Surface_GetWidth(outer), 10);
    EXPECT_EQ(Surface_GetHeight(outer), 12);
}

TEST_F(SurfaceTest, ApplicationSurfaceSizeAndReadBack)
{
    const int id = Surface_Create(320, 240, -1);
    g_ApplicationSurfaceId = id;
    Surface_SetApplicationSurfaceSize(320, 240);
    // Releasing leaves a width of 1 and texture -1, but the id still exists.
    ASSERT_TRUE(Surface_ReleaseTexture(id));
    EXPECT_EQ(Surface_GetWidth(id), 1);
    EXPECT_EQ(Surface_GetTexture(id), -1);
    Surface_Free(id, false);
    EXPECT_TRUE(Surface_Exists(id)) << "the application surface is freed only by force";

    const int small = Surface_Create(10, 10, -1);
    // The copy starts at x -2, so its first two pixels lie left of the surface and read as 0. The
    // caller owns the buffer and gives it back with MM_FREE.
    uint32_t* pixels = Surface_CopyToBitmap(small, -2, 0, 4, 1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1], 0u);
    MM_FREE(pixels);
    // Unlike the unforced free above, this also clears the application surface id.
    Surface_FreeAll();
    EXPECT_EQ(g_ApplicationSurfaceId, kNoApplicationSurface);
    EXPECT_FALSE(Surface_Exists(small));
}
