// Vector sprite data blocks read into a sprite and, when taken, drawn with and without
// anti-aliasing, inside a started game.
#include "FuzzHarness.h"

#include <algorithm>
#include <cstring>

#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"
#include "support/VectorBitmaps.h"
#include "support/VectorBlock.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    CSprite sprite;
    if (sprite.LoadVectorData(data, size, 4, 4, false)) {
        for (bool antiAlias : {false, true}) {
            g_VectorAntiAlias = antiAlias;
            sprite.DrawVector(0, 4.0f, 4.0f, 10.0f, 10.0f, 1.5f, -1.0f, 30.0f, 0xFFFFFF, 1.0f);
        }
        g_VectorAntiAlias = false;
        // The collision masks, when the block brought them: each holds a whole frame.
        const size_t frameBytes = size_t(std::max(0, sprite.m_width)) * size_t(std::max(0, sprite.m_height));
        for (const std::vector<uint8_t>& mask : sprite.m_masks)
            if (mask.size() != frameBytes || (!mask.empty() && mask.back() > 1))
                __builtin_trap();
    }
    return 0;
}

// A gradient rectangle under a clip layer with a fringed square above it, in the plain and the
// newest layouts, and a block of embedded bitmaps with a mask.
void Seeds()
{
    for (int32_t version : {4, 6}) {
        TestVectorShape gradient;
        TestVectorFill fill;
        fill.type = 2;
        fill.stops = {{0, 0xFF0000FFu}, {128, 0xFF00FF00u}, {255, 0xFFFF0000u}};
        gradient.fills = {fill};
        gradient.subshapes = {VectorRect(0, 0, 400, 200)};
        TestVectorShape square;
        square.fills = {TestVectorFill{}};
        TestVectorSubshape sub = VectorRect(100, 100, 300, 300);
        sub.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
        sub.fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
        square.subshapes = {sub};
        TestVectorBlock block = GradientUnderClipLayer(gradient, square);
        block.version = version;
        block.bounds[1] = block.bounds[3] = 400.0f;
        fuzz::Seed(VectorBlockBytes(block));
    }
    // Embedded JPEG (with and without the block's tables, with an alpha stream) and GIF
    // bitmaps, and a collision mask solid in its left half.
    TestVectorBlock bitmaps = EmbeddedBitmapBlock();
    std::vector<uint8_t> mask(size_t(bitmaps.width) * size_t(bitmaps.height));
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = i % size_t(bitmaps.width) < size_t(bitmaps.width) / 2 ? 1 : 0;
    bitmaps.masks = {VectorMaskRuns(mask)};
    fuzz::Seed(VectorBlockBytes(bitmaps));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"vector", true, Run, Seeds};
