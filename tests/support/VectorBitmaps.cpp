/*
 * Makes real JPEG and GIF data and packs it into a vector block whose five squares each show one
 * way of storing a bitmap. EmbeddedBitmapBlock builds the bitmaps first, using SplitJPEGTables for
 * the one that shares the block's tables. A loop then gives each bitmap an id, a shape and a
 * placement.
 */
#include "support/VectorBitmaps.h"

#include <zlib.h>

#include "support/ImageWriters.h"

void SplitJPEGTables(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* tables, std::vector<uint8_t>* image)
{
    *tables = {0xFF, 0xD8};
    *image = {0xFF, 0xD8};
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA) { // the scan runs to the end
            image->insert(image->end(), jpeg.begin() + long(at), jpeg.end());
            break;
        }
        // The big-endian length counts its own two bytes but not the marker, so a length of 67
        // means 69 bytes to copy and skip.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const auto from = jpeg.begin() + long(at), to = from + long(2 + length);
        if (marker == 0xDB || marker == 0xC4)
            tables->insert(tables->end(), from, to);
        else if (marker < 0xE0 || marker > 0xEF) // application blocks are left out
            image->insert(image->end(), from, to);
        at += 2 + length;
    }
    // Only the tables need an end marker here; the image got its own with the scan's bytes.
    tables->insert(tables->end(), {0xFF, 0xD9});
}

namespace {

std::vector<uint32_t> Solid(uint32_t colour) { return std::vector<uint32_t>(64, colour); }

} // namespace

TestVectorBlock EmbeddedBitmapBlock()
{
    TestVectorBlock block;
    TestVectorBitmap red;
    red.format = 1;
    red.data = WriteJPEG(8, 8, Solid(0xFF0000FFu), false, 95);
    TestVectorBitmap blue;
    blue.format = 0;
    SplitJPEGTables(WriteJPEG(8, 8, Solid(0xFFFF0000u), false, 95), &block.jpegTables, &blue.data);
    TestVectorBitmap green;
    green.format = 2;
    green.data = WriteJPEG(8, 8, Solid(0xFF00FF00u), false, 95);
    const std::vector<uint8_t> alpha(64, 128);
    // compressBound gives the worst-case size; compress then sets packedSize to the real one, and
    // the second resize drops the slack.
    uLongf packedSize = compressBound(uLong(alpha.size()));
    green.alpha.resize(packedSize);
    compress(green.alpha.data(), &packedSize, alpha.data(), uLong(alpha.size()));
    green.alpha.resize(packedSize);
    TestVectorBitmap yellow;
    yellow.format = 4;
    TestGIFFrame frame;
    frame.width = frame.height = 8;
    frame.raster.assign(64, 1);
    yellow.data = WriteGIF(8, 8, {0, 0, 0, 255, 255, 0}, {frame});
    TestVectorBitmap damaged;
    damaged.format = 1;
    damaged.data = red.data;
    damaged.data.resize(damaged.data.size() / 3);
    block.bitmaps = {red, blue, green, yellow, damaged};
    for (int k = 0; k < kEmbeddedBitmaps; ++k) {
        TestVectorBitmap& bitmap = block.bitmaps[size_t(k)];
        bitmap.id = k + 1;
        bitmap.width = bitmap.height = 8;
        const float x0 = 240.0f * float(k);
        TestVectorShape shape;
        shape.id = 10 + k;
        TestVectorFill fill;
        fill.type = 3;
        fill.bitmapId = bitmap.id;
        // Twentieths of a pixel onto the bitmap's 8 pixels across the square's 200.
        fill.matrix[0] = fill.matrix[4] = 8.0f / 200.0f;
        // For k = 1, x0 is 240 and this is -9.6: x = 240 maps to 0 and x = 440 to 17.6 - 9.6 = 8.
        fill.matrix[2] = -x0 * 8.0f / 200.0f;
        shape.fills = {fill};
        shape.subshapes = {VectorRect(x0, 0, x0 + 200, 200)};
        block.shapes.push_back(shape);
        TestVectorPlaced placed;
        // Placement counts the five bitmaps as items first, so shape k is item 5 + k.
        placed.shape = kEmbeddedBitmaps + k;
        placed.depth = k + 1;
        if (block.frames.empty())
            block.frames.emplace_back();
        block.frames[0].push_back(placed);
    }
    block.bounds[1] = 240.0f * kEmbeddedBitmaps;
    block.bounds[3] = 200.0f;
    block.width = 12 * kEmbeddedBitmaps;
    block.height = 10;
    return block;
}
