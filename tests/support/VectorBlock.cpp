/*
 * Flattens a TestVectorBlock into the 32-bit words of the block layout. VectorBlockWords does the
 * writing in one pass, with Bits for floats and PushBytes for byte arrays, and the version decides
 * which optional words appear. VectorSpriteBody and VectorBlockBytes wrap its result, while
 * VectorRect, GradientUnderClipLayer and VectorMaskRuns build pieces to put into a block. Counts
 * come before the data they describe, so both must change together.
 */
#include "support/VectorBlock.h"

#include <cstring>

namespace {

// Copies the float's bit pattern; a cast would convert the value, turning 0.5 into 0.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The bytes as words, the last one padded with zeros.
void PushBytes(std::vector<uint32_t>* w, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> padded = bytes;
    // Rounds up to a multiple of four: 5 bytes become 8, and 8 stay 8.
    padded.resize((bytes.size() + 3) & ~size_t(3));
    const size_t at = w->size();
    w->resize(at + padded.size() / 4);
    if (!padded.empty())
        std::memcpy(w->data() + at, padded.data(), padded.size());
}

} // namespace

TestVectorSubshape VectorRect(float x0, float y0, float x1, float y1)
{
    TestVectorSubshape s;
    s.fillPoints = {x0, y0, x1, y0, x1, y1, x0, y1};
    // Both triangles share the diagonal from corner 0 (x0, y0) to corner 2 (x1, y1).
    s.fillTriangles = {0, 1, 2, 0, 2, 3};
    return s;
}

std::vector<uint32_t> VectorBlockWords(const TestVectorBlock& b)
{
    std::vector<uint32_t> w;
    const uint32_t tables = uint32_t(b.jpegTables.size());
    if (b.version == 4) {
        w.push_back(tables);
    } else {
        // The top bit marks a head that has a version word after it; version 4 has the table size
        // alone.
        w.push_back(0x80000000u | tables);
        w.push_back(uint32_t(b.version));
    }
    PushBytes(&w, b.jpegTables);
    // Bitmaps and shapes form one item list, bitmaps first, and a placement's shape number indexes
    // that whole list.
    w.push_back(uint32_t(b.bitmaps.size() + b.shapes.size()));
    for (const TestVectorBitmap& bitmap : b.bitmaps) {
        w.insert(w.end(),
                 {2u, uint32_t(bitmap.id), uint32_t(bitmap.format), uint32_t(bitmap.width), uint32_t(bitmap.height),
                  uint32_t(bitmap.data.size()), uint32_t(bitmap.alpha.size()), uint32_t(bitmap.palette.size())});
        // Data, alpha and palette run together with padding only after the last, so a reader
        // splits them by the three byte sizes above.
        std::vector<uint8_t> bytes = bitmap.data;
        bytes.insert(bytes.end(), bitmap.alpha.begin(), bitmap.alpha.end());
        bytes.insert(bytes.end(), bitmap.palette.begin(), bitmap.palette.end());
        PushBytes(&w, bytes);
    }
    for (const TestVectorShape& shape : b.shapes) {
        // Type 1 marks a shape item, where bitmaps have 2; the closing 1 is its single group.
        w.insert(w.end(), {1u, uint32_t(shape.id), 0u, 0u, 0u, 0u, 1u});
        w.insert(w.end(),
                 {uint32_t(shape.fills.size()), uint32_t(shape.lineColours.size()), uint32_t(shape.subshapes.size())});
        for (const TestVectorFill& f : shape.fills) {
            w.push_back(uint32_t(f.type));
            if (f.type == 1) {
                w.push_back(f.colour);
            } else if (f.type == 2) {
                w.push_back(uint32_t(f.kind));
                if (b.version >= 8)
                    w.push_back(uint32_t(f.page));
                for (float m : f.matrix)
                    w.push_back(Bits(m));
                w.push_back(uint32_t(f.stops.size()));
                for (const auto& [ratio, colour] : f.stops)
                    w.insert(w.end(), {uint32_t(ratio), colour});
            } else if (f.type == 3) {
                w.insert(w.end(), {uint32_t(f.kind), uint32_t(f.bitmapId)});
                for (float m : f.matrix)
                    w.push_back(Bits(m));
            }
        }
        w.insert(w.end(), shape.lineColours.begin(), shape.lineColours.end());
        for (const TestVectorSubshape& s : shape.subshapes) {
            // Counts are in points and triangles, not array elements: VectorRect's 8 floats and 6
            // indices give 4 and 2.
            const uint32_t counts[12] = {0,
                                         uint32_t(s.fill),
                                         uint32_t(s.line),
                                         uint32_t(s.fillPoints.size() / 2),
                                         0,
                                         uint32_t(s.fillTriangles.size() / 3),
                                         uint32_t(s.linePoints.size() / 2),
                                         uint32_t(s.lineTriangles.size() / 3),
                                         uint32_t(s.fillFringeEdges.size() / 2),
                                         uint32_t(s.fillFringeOffsets.size() / 2),
                                         0,
                                         0};
            // Version 4 ends before the two fringe counts, version 5 includes them, and version 6
            // on adds the last two zeros.
            const int words = b.version >= 6 ? 12 : b.version >= 5 ? 10 : 8;
            w.insert(w.end(), counts, counts + words);
            for (float p : s.fillPoints)
                w.push_back(Bits(p));
            w.insert(w.end(), s.fillTriangles.begin(), s.fillTriangles.end());
            for (float p : s.linePoints)
                w.push_back(Bits(p));
            w.insert(w.end(), s.lineTriangles.begin(), s.lineTriangles.end());
            if (b.version >= 5) {
                w.insert(w.end(), s.fillFringeEdges.begin(), s.fillFringeEdges.end());
                for (float p : s.fillFringeOffsets)
                    w.push_back(Bits(p));
            }
        }
    }
    // Timeline.
    w.insert(w.end(), {0u, uint32_t(b.frames.size())});
    for (float f : b.bounds)
        w.push_back(Bits(f));
    w.insert(w.end(), {uint32_t(b.masks.size()), uint32_t(b.width), uint32_t(b.height)});
    for (const std::vector<TestVectorPlaced>& frame : b.frames) {
        w.push_back(uint32_t(frame.size()));
        for (float f : b.bounds)
            w.push_back(Bits(f));
        for (const TestVectorPlaced& p : frame) {
            w.insert(w.end(), {uint32_t(p.kind), uint32_t(p.shape), uint32_t(p.depth), uint32_t(p.clipDepth)});
            for (int32_t m : p.multiply)
                w.push_back(uint32_t(m));
            for (int32_t a : p.add)
                w.push_back(uint32_t(a));
            for (float f : p.bounds)
                w.push_back(Bits(f));
            for (float m : p.matrix)
                w.push_back(Bits(m));
            // Completes the six stored matrix values to a 3 x 3 matrix with the row 0, 0, 1.
            w.insert(w.end(), {Bits(0.0f), Bits(0.0f), Bits(1.0f)});
        }
    }
    for (const std::vector<uint8_t>& mask : b.masks) {
        w.push_back(uint32_t(mask.size()));
        PushBytes(&w, mask);
    }
    return w;
}

std::vector<uint32_t> VectorSpriteBody(const TestVectorBlock& block)
{
    // Versions from 8 on are written as 7 here, while the block's own head keeps the real version.
    std::vector<uint32_t> w = {uint32_t(block.version < 8 ? block.version : 7)};
    const std::vector<uint32_t> words = VectorBlockWords(block);
    w.insert(w.end(), words.begin(), words.end());
    return w;
}

TestVectorBlock GradientUnderClipLayer(const TestVectorShape& gradient, const TestVectorShape& clip)
{
    TestVectorBlock block;
    block.shapes = {gradient, clip};
    TestVectorPlaced layer;
    // Keeps the default depth 1; the clip depth of 2 covers the gradient at depth 2 but not the
    // copy at 3.
    layer.shape = 1;
    layer.clipDepth = 2;
    TestVectorPlaced shown;
    shown.depth = 2;
    TestVectorPlaced above;
    above.shape = 1;
    above.depth = 3;
    block.frames = {{layer, shown, above}};
    return block;
}

std::vector<uint8_t> VectorBlockBytes(const TestVectorBlock& block)
{
    const std::vector<uint32_t> words = VectorBlockWords(block);
    std::vector<uint8_t> bytes(words.size() * 4);
    // The bytes come out in the host's own order.
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& mask)
{
    std::vector<uint8_t> runs;
    for (size_t at = 0; at < mask.size();) {
        size_t length = 1;
        while (at + length < mask.size() && length < 128 && mask[at + length] == mask[at])
            ++length;
        // The top bit holds the value and the low seven the length less one, so 130 ones give 0xFF
        // (128) and 0x81 (2).
        runs.push_back(uint8_t((mask[at] != 0 ? 0x80 : 0) | (length - 1)));
        at += length;
    }
    return runs;
}
