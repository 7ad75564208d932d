// Sprite drawing through the recording device: the quads of draw_sprite_ext, frame choice,
// culling, stretched and part drawing, and the failure texts.

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "Code/Code_Error.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics_API/TexturesM.h"
#include "GraphicsFixture.h"
#include "support/OutputCapture.h"
#include "support/SpriteTestSupport.h"

namespace {

// Fixture with one 256 x 64 white texture and two sprites cut from it: index 0 is whole, index 1
// has no page entry for frame 1. The pixels are all white, so the tests tell frames apart by
// texture coordinates.
class SpriteDrawTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Draw_InstallHooks();
        Draw_SetAlpha(1.0f);
        Draw_SetColour(0xFFFFFF);
        std::vector<uint32_t> pixels(256 * 64, 0xFFFFFFFFu);
        m_texture = Texture_CreateFromPixels(256, 64, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        // Four 32 x 32 frames side by side, origin (16, 16).
        TestSprite s;
        s.name = "spr_walk";
        s.width = s.height = 32;
        s.bboxRight = s.bboxBottom = 31;
        s.originX = s.originY = 16;
        // Frame i starts at page x 32 * i, so 0, 32, 64 and 96 identify the frames in DrawnFrameX.
        for (int16_t i = 0; i < 4; ++i)
            s.frames.push_back(WholeEntry(int16_t(32 * i), 0, 32, 32, int16_t(m_texture)));
        // Copied after the frames are filled in, so it has the same four frames before nullFrames
        // takes away the entry of frame 1.
        TestSprite broken = s;
        broken.name = "spr_broken";
        broken.nullFrames = {1};
        ASSERT_TRUE(LoadTestSprites({s, broken}, false, &m_file));
        m_sprite = Sprite_FindByIndex(0);
        ClearBatches();
    }
    void TearDown() override
    {
        // The sprites and the runtime flag outlive the fixture object, so both are reset here for
        // the next test.
        Sprite_Init();
        g_Version2Runtime = false;
        GraphicsTest::TearDown();
    }
    // The page x of the frame a single quad drew (its top-left u times the texture width).
    float DrawnFrameX()
    {
        // Works for exactly one recorded quad, so callers clear the batches between draws. The
        // first triangle has the top-left corner, whose u is the smallest: 0.25 * 256 = 64 means
        // frame 2. With nothing recorded the result is -1, which matches no frame.
        const std::vector<GRVertex24> v = AllVertices();
        EXPECT_EQ(v.size(), 6u);
        return v.empty() ? -1.0f : std::round(std::min({v[0].u, v[1].u, v[2].u}) * 256.0f);
    }

    std::vector<uint8_t> m_file;
    CSprite* m_sprite = nullptr;
    int m_texture = -1;
};

TEST_F(SpriteDrawTest, DrawExtWritesTheRotatedScaledQuad)
{
    // Scale (2, 1), 90 degrees counter-clockwise about (100, 60), red, alpha 0.5.
    m_sprite->Draw(1.0f, 100.0f, 60.0f, 2.0f, 1.0f, 90.0f, 0x0000FF, 0.5f);
    // Worked for the first corner: the origin 16 scales to (32, 16), so the corner is (-32, -16);
    // with cos 0 and sin 1 it lands at (100 - 16, 60 + 32) = (84, 92).
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    // Local corners (-32, -16), (32, -16), (32, 16), (-32, 16) turned by 90 degrees:
    // (x, y) -> (x + px cos a + py sin a, y - px sin a + py cos a).
    const float expected[6][4] = {
        {84.0f, 92.0f, 32.0f, 0.0f},   {84.0f, 28.0f, 64.0f, 0.0f},   {116.0f, 28.0f, 64.0f, 32.0f},
        {116.0f, 28.0f, 64.0f, 32.0f}, {116.0f, 92.0f, 32.0f, 32.0f}, {84.0f, 92.0f, 32.0f, 0.0f},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, expected[i][0], 1e-3) << i;
        EXPECT_NEAR(v[i].y, expected[i][1], 1e-3) << i;
        EXPECT_NEAR(v[i].u * 256.0f, expected[i][2], 1e-3) << i;
        EXPECT_NEAR(v[i].v * 64.0f, expected[i][3], 1e-3) << i;
        // Red sits in the low byte and alpha in the top one; 0.5 * 255 = 127.5 is cut to 127,
        // which is 0x7F.
        EXPECT_EQ(v[i].colour, 0x7F0000FFu) << i;
    }
}

TEST_F(SpriteDrawTest, FrameChoiceWrapsTheImageIndex)
{
    // -0.5 is the telling case: it must give frame 3 at page x 96, where cutting towards zero
    // would give frame 0. 4.7 wraps to frame 0 and 9 to frame 1 (9 - 2 * 4).
    const struct
    {
        float index;
        float pageX;
    } cases[] = {{-1.0f, 96.0f}, {4.7f, 0.0f}, {2.99f, 64.0f}, {-0.5f, 96.0f}, {9.0f, 32.0f}};
    for (const auto& c : cases) {
        m_sprite->Draw(c.index, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(DrawnFrameX(), c.pageX) << c.index;
        ClearBatches();
    }
    m_sprite->DrawSimple(-1, 100, 100);
    EXPECT_EQ(DrawnFrameX(), 96.0f);
}

TEST_F(SpriteDrawTest, SimpleDrawIsUnscaledAtTheOriginInTheDrawAlpha)
{
    // DrawSimple has no alpha argument and takes the draw state's: 0.25 * 255 = 63.75 is cut to
    // 63, or 0x3F.
    Draw_SetAlpha(0.25f);
    m_sprite->DrawSimple(2, 50, 40);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 34.0f);
    EXPECT_FLOAT_EQ(v[0].y, 24.0f);
    EXPECT_FLOAT_EQ(v[2].x, 66.0f);
    EXPECT_FLOAT_EQ(v[2].y, 56.0f);
    EXPECT_EQ(v[0].colour, 0x3FFFFFFFu);
    Draw_SetAlpha(1.0f);
}

TEST_F(SpriteDrawTest, CullingByRadiusAndScale)
{
    // The origin is in the middle, so the farthest corner is sqrt(16 * 16 + 16 * 16) = 22.6 away,
    // kept as 23.
    ASSERT_EQ(m_sprite->m_cullRadius, 23);
    // The view (0, 0)-(640, 480); scale 2 gives radius 46.
    m_sprite->Draw(0, -40, 100, 2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(AllVertices().size(), 6u);
    ClearBatches();
    // -40 + 46 = 6 still reaches into the view, while -50 + 46 = -4 ends left of it.
    m_sprite->Draw(0, -50, 100, 2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(AllVertices().size(), 0u);
    m_sprite->Draw(0, -50, 100, -2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(AllVertices().size(), 0u) << "a mirrored scale culls by its size";
    m_sprite->DrawSimple(0, -24, 100);
    EXPECT_EQ(AllVertices().size(), 0u);
    // The same call that was culled above now draws. The flag is global, so it is switched back at
    // the end.
    GR_SetCullingOff(true);
    m_sprite->Draw(0, -50, 100, 2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(AllVertices().size(), 6u);
    GR_SetCullingOff(false);
}

TEST_F(SpriteDrawTest, StretchedPartAndGeneral)
{
    m_sprite->DrawStretched(0, 10, 10, 0, 40, 0xFFFFFF, 1);
    EXPECT_EQ(AllVertices().size(), 0u);
    m_sprite->DrawStretched(0, 10, 20, 64, 16, 0xFFFFFF, 1);
    std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10.0f) << "the origin is ignored";
    EXPECT_FLOAT_EQ(v[0].y, 20.0f);
    EXPECT_FLOAT_EQ(v[2].x, 74.0f);
    EXPECT_FLOAT_EQ(v[2].y, 36.0f);
    ClearBatches();
    // Frame 3 starts at page x 96, so the part's left edge is 96 + 8 = 104 and its bottom 4 + 6 =
    // 10. On screen it covers 10 x 6 from (200, 100), with no origin offset.
    m_sprite->DrawPart(3, 8, 4, 10, 6, 200, 100, 1, 1, 0x00FF00, 1);
    v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 200.0f);
    EXPECT_FLOAT_EQ(v[2].x, 210.0f);
    EXPECT_FLOAT_EQ(v[2].y, 106.0f);
    EXPECT_NEAR(v[0].u * 256.0f, 104.0f, 1e-3);
    EXPECT_NEAR(v[2].v * 64.0f, 10.0f, 1e-3);
    ClearBatches();
    // Colours go round from the top-left corner: the first triangle takes entries 0, 1 and 2, and
    // alpha 1 becomes the top byte 0xFF.
    const uint32_t colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    m_sprite->DrawGeneral(0, 0, 0, 32, 32, 300, 300, 1, 1, 0, colours, 1);
    v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    EXPECT_EQ(v[2].colour, 0xFFFF0000u);
}

TEST_F(SpriteDrawTest, MissingPageEntryReportsTheSprite)
{
    CSprite* broken = Sprite_FindByIndex(1);
    // The capture has to be in place before the first draw, since the messages are looked for in
    // what it collected.
    COutputCapture capture(STDOUT_FILENO);
    broken->Draw(1, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    broken->DrawSimple(1, 100, 100);
    broken->DrawPart(1, 0, 0, 4, 4, 100, 100, 1, 1, 0xFFFFFF, 1);
    broken->Draw(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Error attempting to draw sprite spr_broken\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error attempting to draw sprite (7) spr_broken\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error attempting to draw sprite (12) spr_broken\n"), std::string::npos) << log;
    // Six vertices in total also show that the three calls on frame 1 added nothing.
    EXPECT_EQ(AllVertices().size(), 6u) << "frame 0 still draws";
}

// Compiled code's draw_sprite and draw_sprite_ext: the frame as given, the colour masked to 24
// bits, and a missing sprite reported with its index.
TEST_F(SpriteDrawTest, CompiledDrawCallsDrawTheFrameOrReportTheSprite)
{
    Graphics_DrawSprite(nullptr, 0, 2, 50, 40);
    EXPECT_EQ(DrawnFrameX(), 64.0f);
    ClearBatches();
    Graphics_DrawSpriteExt(nullptr, 0, 1, 100, 60, 1, 1, 0, 0xAB0000FFu, 1.0f);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "the colour's top byte is not the alpha";
    ClearBatches();

    // Stays empty when nothing is thrown, so the comparison below also fails if the call returns
    // normally.
    std::string message;
    try {
        Graphics_DrawSprite(nullptr, 9, 0, 0, 0);
    } catch (const ZVKZLException& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "Unable to render sprite 9\n");
    EXPECT_TRUE(AllVertices().empty());
}

} // namespace
