#pragma once
// Vector sprite data: shapes that arrive already triangulated (with optional anti-aliasing
// fringes) and a timeline of frames placing them with a matrix, a depth, a colour transform and
// an optional clip depth (a clip layer masks the items above it up to that depth, through the
// stencil buffer).
//
// The block is a run of 32-bit little-endian words (every array element, 16-bit indices too,
// takes a word; floats are IEEE single; coordinates are twentieths of a pixel):
//   head: L (top bit set: a version word follows and L without it is the JPEG table length;
//     else version 4), then L bytes of JPEG tables padded to 4;
//   items: count, then per item its type and id. Type 1 shape: four unused words, group count,
//     groups of {fill count, line count, subshape count, fills, line colours, subshapes}.
//     Fill: 1 solid {colour}; 2 gradient {kind (0 linear, 1 radial), page (version 8 on),
//     nine matrix words, stop count, stops {ratio, colour}}; 3 bitmap {kind, bitmap id, nine
//     matrix words}; anything else is empty. Subshape: a0..a7 (+a8, a9 from version 5, +a10,
//     a11 from version 6): a1 fill index, a2 line index, then the arrays of a3 fill points,
//     a4 index pairs, a5 fill triangles, a6 line points, a7 line triangles, a8 fill fringe
//     edges, a9 fill fringe offsets, a10 line fringe edges, a11 line fringe offsets.
//     Type 2 bitmap: format, width, height, then a page index (version 8 on) or data, alpha
//     and palette sizes and their bytes padded to 4. Other types are empty.
//   timeline: unused word, frame count, bounds left, right, top, bottom, mask count, width,
//     height; frames of {placed count, bounds} each followed by placed items of 25 words: kind,
//     shape index, depth, clip depth, four multiply and four add terms (256 = 1), bounds, nine
//     matrix words; then the masks (byte length and run-length bytes padded to 4).
// Colours are 0xAABBGGRR. Every count, index and length is checked against the block: a damaged
// block is refused with a message and the sprite keeps no vector data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GRTexture;

struct VectorGradientStop
{
    int32_t ratio;
    uint32_t colour;
};

struct VectorFill
{
    int32_t type = 0; // 0 none, 1 solid, 2 gradient, 3 bitmap
    uint32_t colour = 0;
    int32_t kind = 0;
    int32_t page = -1;
    float matrix[6] = {};
    std::vector<VectorGradientStop> stops;
    int32_t bitmapId = -1;
    int32_t bitmapItem = -1; // the item index of the bitmap, -1 when none
    int texture = -1;        // a gradient's own texture
};

struct VectorSubshape
{
    int32_t fill = -1, line = -1;
    std::vector<float> fillPoints;       // x, y pairs
    std::vector<uint32_t> fillTriangles; // three indices each
    std::vector<float> linePoints;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringeEdges; // index pairs
    std::vector<float> fillFringeOffsets;  // one x, y per fill point
    std::vector<uint32_t> lineFringeEdges;
    std::vector<float> lineFringeOffsets;
};

struct VectorGroup
{
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorSubshape> subshapes;
};

struct VectorItem
{
    int32_t type = 0; // 1 shape, 2 bitmap
    int32_t id = 0;
    std::vector<VectorGroup> groups;
    int32_t format = 0, width = 0, height = 0, page = -1;
    int texture = -1;
};

struct VectorPlacedItem
{
    int32_t kind = 0, shape = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4] = {}, add[4] = {}; // per colour byte
    float bounds[4] = {};                  // left, right, top, bottom in pixels
    float matrix[6] = {};                  // x' = x m0 + y m1 + m2, y' = x m3 + y m4 + m5
};

struct VectorFrame
{
    float bounds[4] = {};
    std::vector<VectorPlacedItem> items;
};

struct VectorData
{
    int32_t version = 4;
    std::vector<VectorItem> items;
    int32_t frameCount = 0;
    float bounds[4] = {}; // left, right, top, bottom in pixels
    int32_t width = 0, height = 0;
    std::vector<VectorFrame> frames;
    std::vector<std::vector<uint8_t>> masks; // run-length streams

    ~VectorData();
    void FreeTextures();
};

// Reads a block of `size` bytes. False with `error` set for a damaged block.
bool VectorData_Read(const uint8_t* block, size_t size, VectorData* out, std::string* error);
// The colour of a gradient at a ratio 0..255.
uint32_t VectorData_GradientColourAt(const VectorFill& fill, int32_t ratio);

// The anti-aliasing switch and level of vector drawing (draw_enable_swf_aa and
// draw_set_swf_aa_level; the level is held in 0..1).
extern bool g_VectorAntiAlias;
extern float g_VectorAntiAliasLevel;
