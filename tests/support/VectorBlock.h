#pragma once
// Vector data blocks for tests: shapes (one group each) with solid or gradient fills, a
// timeline of frames placing them, written in the block layout the sprite reader takes.

#include <cstdint>
#include <utility>
#include <vector>

struct TestVectorFill
{
    int32_t type = 1; // 1 solid, 2 gradient, 3 bitmap
    uint32_t colour = 0xFFFFFFFFu;
    int32_t kind = 0;  // gradient: 0 linear, 1 radial
    int32_t page = -1; // gradient, version 8 on
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<std::pair<int32_t, uint32_t>> stops = {};
    int32_t bitmapId = -1;
};

struct TestVectorSubshape
{
    int32_t fill = 0, line = -1;
    std::vector<float> fillPoints = {};
    std::vector<uint32_t> fillTriangles = {}; // three indices each
    std::vector<float> linePoints = {};
    std::vector<uint32_t> lineTriangles = {};
    std::vector<uint32_t> fillFringeEdges = {};
    std::vector<float> fillFringeOffsets = {};
};

struct TestVectorShape
{
    int32_t id = 0;
    std::vector<TestVectorFill> fills = {};
    std::vector<uint32_t> lineColours = {};
    std::vector<TestVectorSubshape> subshapes = {};
};

struct TestVectorPlaced
{
    int32_t kind = 1, shape = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0}; // file order
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};

// An embedded bitmap (before version 8): its format and size, and the bytes stored for it.
struct TestVectorBitmap
{
    int32_t id = 0, format = 6, width = 1, height = 1;
    std::vector<uint8_t> data = {}, alpha = {}, palette = {};
};

struct TestVectorBlock
{
    int32_t version = 6; // 4: the plain head
    std::vector<uint8_t> jpegTables = {};
    std::vector<TestVectorBitmap> bitmaps = {}; // items before the shapes (placed items count them)
    std::vector<TestVectorShape> shapes = {};
    std::vector<std::vector<TestVectorPlaced>> frames = {};
    float bounds[4] = {}; // left, right, top, bottom in twentieths of a pixel
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> masks = {}; // run-length streams, one a frame
};

// The run-length stream of a width x height mask of 0/1 bytes (rows from the top).
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& mask);

// A subshape filling the rectangle (x0, y0)-(x1, y1) (twentieths of a pixel) with fill 0.
TestVectorSubshape VectorRect(float x0, float y0, float x1, float y1);
// A block of one frame: a gradient rectangle (shape 0, depth 2) under a clip layer drawn with
// shape 1 (depth 1, clip depth 2), then shape 1 again above the layer (depth 3). The caller sets
// the shapes' geometry and the bounds.
TestVectorBlock GradientUnderClipLayer(const TestVectorShape& gradient, const TestVectorShape& clip);
// The block's words.
std::vector<uint32_t> VectorBlockWords(const TestVectorBlock& block);
// The same as bytes.
std::vector<uint8_t> VectorBlockBytes(const TestVectorBlock& block);
// The words of a vector sprite's body: a format version below 8 (no page list), then the block.
std::vector<uint32_t> VectorSpriteBody(const TestVectorBlock& block);
