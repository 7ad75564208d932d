/*
 * Draws a small motion grid through the primitive batch and reads its vertices back from the
 * device's buffer. Cell (1, 0) of a 2 x 1 grid is forbidden, so both colours occur in a single
 * draw.
 */
#include <gtest/gtest.h>

#include "Graphics/BatchFixture.h"
#include "Motion/Motion_Grid.h"

namespace {

// Must match the batch's 16-byte vertex, whose stride is checked before the buffer is read through
// this type.
struct Vertex16
{
    float x, y, z;
    uint32_t colour;
};

float HalfAlpha() { return 0.5f; }

} // namespace

// mp_grid_draw: two triangles per cell, column by column, red for forbidden cells and green for
// free ones, with the draw alpha in the top byte.
TEST_F(BatchTest, GridCellsBecomeFilledRectanglesInTheBatch)
{
    const int id = MPGrid_Create(10, 20, 2, 1, 4, 5);
    ASSERT_GE(id, 0);
    MPGrid_AddCell(id, 1, 0);
    // An alpha of 0.5 gives 127 in the top byte: 127.5, cut.
    g_GRHooks.getDrawAlpha = HalfAlpha;
    MPGrid_DrawToBatch(id);
    g_GRHooks.getDrawAlpha = nullptr;
    GR_FlushBatch();
    MPGrid_FreeAll();

    const auto draws = Calls(DevCall::Draw);
    ASSERT_EQ(draws.size(), 1u);
    // Two cells of six vertices.
    EXPECT_EQ(draws[0].values[0], 12);
    const auto binding = Calls(DevCall::SetVertexBuffers).at(0);
    EXPECT_EQ(binding.values[0], 16);
    auto* buffer = const_cast<CDevObject*>(binding.objects[0]);
    DevMapped mapped{};
    // Mapped without discarding, so the drawn vertices are kept.
    ASSERT_TRUE(m_device.Map(buffer, DevMap::WriteNoOverwrite, &mapped));
    m_device.Unmap(buffer);
    const auto* v = reinterpret_cast<const Vertex16*>(static_cast<const uint8_t*>(mapped.data) + binding.values[1]);
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
    for (int cell = 0; cell < 2; ++cell) {
        const uint32_t colour = (127u << 24) | (cell == 1 ? kGridColourForbidden : kGridColourFree);
        for (int k = 0; k < 6; ++k) {
            const Vertex16& vertex = v[cell * 6 + k];
            // For cell 1 and corner 1: 10 + 4 x (1 + 1) = 18.
            EXPECT_EQ(vertex.x, 10.0f + 4.0f * (cell + corners[k][0])) << cell << "/" << k;
            EXPECT_EQ(vertex.y, 20.0f + 5.0f * corners[k][1]) << cell << "/" << k;
            EXPECT_EQ(vertex.colour, colour) << cell << "/" << k;
        }
    }
}
