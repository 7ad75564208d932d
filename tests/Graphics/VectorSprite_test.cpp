// Vector sprites through the recording device: reading blocks (every truncation and bad index is
// refused without a crash), the triangles and colours of a placed shape, gradient colours, the
// stencil states of a clip layer, and the bounds taken from the timeline.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>

#include "Graphics/GR_State.h"
#include "GraphicsFixture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"
#include "support/OutputCapture.h"
#include "support/VectorBlock.h"

namespace {

std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    return out;
}

// One red 20 x 10 pixel rectangle placed at (10, 5) pixels with the red term halved.
TestVectorBlock RedRectangle(int32_t version)
{
    TestVectorBlock block;
    block.version = version;
    TestVectorShape shape;
    TestVectorFill red;
    red.colour = 0xFF0000FFu;
    shape.fills = {red};
    shape.subshapes = {VectorRect(0, 0, 400, 200)};
    block.shapes = {shape};
    TestVectorPlaced placed;
    placed.matrix[2] = 200.0f; // twentieths
    placed.matrix[5] = 100.0f;
    placed.multiply[2] = 128; // the file's third term scales the first colour byte
    block.frames = {{placed}};
    block.bounds[1] = 600.0f;
    block.bounds[3] = 300.0f;
    return block;
}

class VectorSpriteTest : public GraphicsTest
{
protected:
    // The position and colour of the i-th vertex of a 16-byte batch.
    static void Vertex16(const GRVertex24& v, float* x, float* y, uint32_t* colour)
    {
        *x = v.u;
        *y = v.v;
        std::memcpy(colour, &v.x, 4);
    }
};

TEST_F(VectorSpriteTest, APlacedShapeBecomesTransformedTrianglesInItsColourTerms)
{
    for (int32_t version : {4, 6}) {
        CSprite sprite;
        const std::vector<uint8_t> block = Bytes(VectorBlockWords(RedRectangle(version)));
        ASSERT_TRUE(sprite.LoadVectorData(block.data(), block.size(), 0, 0, false)) << version;
        EXPECT_EQ(sprite.m_width, 30);
        EXPECT_EQ(sprite.m_height, 15);
        EXPECT_EQ(sprite.m_frameCount, 1);
        ClearBatches();
        sprite.DrawVector(0, 0.0f, 0.0f, 100.0f, 50.0f, 2.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        const std::vector<RecordedBatch> batches = Batches();
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(batches[0].vertices.size(), 6u);
        float x, y;
        uint32_t colour;
        Vertex16(batches[0].vertices[2], &x, &y, &colour);
        // (400, 200) twentieths + (200, 100), scaled (0.1, 0.05), at (100, 50).
        EXPECT_FLOAT_EQ(x, 100.0f + 600.0f * 0.1f);
        EXPECT_FLOAT_EQ(y, 50.0f + 300.0f * 0.05f);
        // Red 255 under a white draw colour: (255 x 255) / 256 = 254, halved by the term: 127.
        EXPECT_EQ(colour, 0xFE00007Fu);
    }
}

TEST_F(VectorSpriteTest, DamagedBlocksAreRefusedWithAMessage)
{
    const std::vector<uint32_t> good = VectorBlockWords(RedRectangle(6));
    COutputCapture capture(STDOUT_FILENO);
    // Every truncation.
    for (size_t words = 0; words < good.size(); ++words) {
        std::vector<uint8_t> bytes = Bytes(good);
        bytes.resize(words * 4);
        CSprite sprite;
        EXPECT_FALSE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0, false)) << words;
        EXPECT_EQ(sprite.m_vector, nullptr);
    }
    // A triangle index past the points, a placed item naming a missing shape, a huge count.
    struct Damage
    {
        const char* what;
        std::function<void(std::vector<uint32_t>&)> apply;
    };
    const size_t triangles = 2 + 1 + 7 + 3 + 2 + 12 + 8; // first triangle index
    const size_t placedShape = good.size() - 25 + 1;
    const Damage damages[] = {
        {"triangle index", [&](std::vector<uint32_t>& w) { w[triangles] = 4; }},
        {"placed shape", [&](std::vector<uint32_t>& w) { w[placedShape] = 7; }},
        {"item count", [&](std::vector<uint32_t>& w) { w[2] = 0x7FFFFFFF; }},
        {"fill style", [&](std::vector<uint32_t>& w) { w[triangles - 20 + 1] = 3; }},
    };
    for (const Damage& d : damages) {
        std::vector<uint32_t> words = good;
        d.apply(words);
        const std::vector<uint8_t> bytes = Bytes(words);
        CSprite sprite;
        EXPECT_FALSE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0, false)) << d.what;
    }
    CSprite none;
    EXPECT_FALSE(none.LoadVectorData(nullptr, 0, 0, 0, false));
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("is damaged: "), std::string::npos) << log;
}

// Terms and bounds at the ends of their ranges (as damaged files give them) clamp instead of
// overflowing.
TEST_F(VectorSpriteTest, ExtremeTermsAndBoundsClamp)
{
    TestVectorBlock block = RedRectangle(6);
    TestVectorPlaced& placed = block.frames[0][0];
    for (int k = 0; k < 4; ++k) {
        placed.multiply[k] = INT32_MIN;
        placed.add[k] = INT32_MAX;
    }
    block.bounds[0] = -3.0e38f;
    block.bounds[1] = 3.0e38f;
    block.width = -5;
    const std::vector<uint8_t> bytes = Bytes(VectorBlockWords(block));
    CSprite sprite;
    ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0, false));
    EXPECT_EQ(sprite.m_bboxLeft, -100000000);
    EXPECT_EQ(sprite.m_bboxRight, 100000000);
    ClearBatches();
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    uint32_t colour;
    std::memcpy(&colour, &v[0].x, 4);
    EXPECT_EQ(colour, 0xFFFFFFFFu) << "the add terms win, held at 255";
}

TEST_F(VectorSpriteTest, GradientColoursInterpolateBetweenStops)
{
    VectorFill fill;
    EXPECT_EQ(VectorData_GradientColourAt(fill, 10), 0u) << "no stops";
    fill.stops = {{64, 0xFF000000u}, {192, 0xFF0000FFu}};
    EXPECT_EQ(VectorData_GradientColourAt(fill, 0), 0xFF000000u);
    // Halfway, each byte truncating: 255 of both stops gives 127 + 127.
    EXPECT_EQ(VectorData_GradientColourAt(fill, 128), 0xFE00007Fu);
    EXPECT_EQ(VectorData_GradientColourAt(fill, 300), 0xFF0000FFu);
}

TEST_F(VectorSpriteTest, AClipLayerDrawsIntoTheStencilAndTheLayersAboveTestIt)
{
    TestVectorBlock block = RedRectangle(6);
    TestVectorPlaced layer = block.frames[0][0];
    layer.clipDepth = 2;
    TestVectorPlaced inside = block.frames[0][0];
    inside.depth = 2;
    TestVectorPlaced outside = block.frames[0][0];
    outside.depth = 3;
    block.frames = {{layer, inside, outside}};
    const std::vector<uint8_t> bytes = Bytes(VectorBlockWords(block));
    CSprite sprite;
    ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0, false));
    ClearBatches();
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // The layer, the item inside it, the layer again (closing) and the item above: four draws.
    EXPECT_EQ(Batches().size(), 4u);
    // Everything the drawing changed is back.
    EXPECT_EQ(g_GPUState.GetRenderState(eGPURS_StencilEnable), 0);
    EXPECT_NE(g_GPUState.GetRenderState(eGPURS_ColourWriteEnable), 0);
}

TEST_F(VectorSpriteTest, BoundsAndCullingRadiusComeFromTheTimeline)
{
    TestVectorBlock block = RedRectangle(6);
    block.bounds[1] = block.bounds[3] = 2000.0f; // 100 pixels
    const std::vector<uint8_t> bytes = Bytes(VectorBlockWords(block));
    CSprite sprite;
    ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 50, 50, false));
    EXPECT_EQ(sprite.m_width, 100);
    EXPECT_EQ(sprite.m_bboxRight, 100);
    EXPECT_EQ(sprite.m_cullRadius, 70) << "70.71 truncated";
    EXPECT_FALSE(sprite.m_precise);
}

} // namespace
