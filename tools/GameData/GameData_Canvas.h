#pragma once
// A small software canvas for the game's procedurally drawn pictures: RGBA pixels with
// alpha-over painting of rectangles, ellipses, polygons, thick lines, vertical gradients and
// text in a 5 x 7 block font; and PNG encoding of a whole canvas.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// A colour as stored in the canvas: 0xAABBGGRR (red in the low byte, as the texture pages keep it).
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255)
{
    return (a << 24) | (b << 16) | (g << 8) | r;
}

class CCanvas
{
public:
    CCanvas() = default;
    CCanvas(int32_t width, int32_t height) : m_width(width), m_height(height), m_pixels(size_t(width) * height, 0) {}

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint32_t At(int32_t x, int32_t y) const { return m_pixels[size_t(y) * m_width + x]; }
    const std::vector<uint32_t>& Pixels() const { return m_pixels; }

    // Paints `colour` over the pixel (alpha-over); outside the canvas nothing happens.
    void Blend(int32_t x, int32_t y, uint32_t colour);
    void Rect(float x0, float y0, float x1, float y1, uint32_t colour); // [x0, x1) x [y0, y1)
    void RoundRect(float x0, float y0, float x1, float y1, float radius, uint32_t colour);
    void Ellipse(float cx, float cy, float rx, float ry, uint32_t colour);
    void Ring(float cx, float cy, float rx, float ry, float thickness, uint32_t colour);
    // A filled polygon (even-odd rule, pixel centres).
    void Polygon(const std::vector<std::pair<float, float>>& points, uint32_t colour);
    void Line(float x0, float y0, float x1, float y1, float thickness, uint32_t colour);
    // Top to bottom from `top` to `bottom` colour over the rectangle.
    void Gradient(float x0, float y0, float x1, float y1, uint32_t top, uint32_t bottom);
    // Text in the block font: each glyph cell is 6 x 8 units of `scale` pixels. Lower case is
    // drawn as upper case; characters without a glyph leave a gap.
    void Text(float x, float y, std::string_view text, float scale, uint32_t colour);
    // Text centred on `cx`.
    void TextCentred(float cx, float y, std::string_view text, float scale, uint32_t colour);
    static float TextWidth(std::string_view text, float scale);
    // Copies `source` onto this canvas at (x, y), painting over.
    void Draw(const CCanvas& source, int32_t x, int32_t y);

    // Keeps only the top `height` rows (at least 1; a larger height changes nothing).
    void KeepTopRows(int32_t height);

    // The smallest box holding every pixel with alpha above 0; false when the canvas is empty.
    bool OpaqueBox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const;

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// The canvas as a PNG file (8-bit RGBA); empty on failure.
std::vector<uint8_t> Canvas_EncodePNG(const CCanvas& canvas);
