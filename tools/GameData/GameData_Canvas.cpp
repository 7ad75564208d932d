/*
 * Shapes, text and other canvases are turned into sets of pixels, and every painted pixel goes
 * through Blend, which does the clipping and the alpha mixing. A shape covers a pixel when the
 * pixel's centre, at x + 0.5 and y + 0.5, lies inside it, so edges are hard and not smoothed. Line
 * is built on Polygon and Ellipse, and Text on Rect. The shared state is one row-major array of
 * m_width * m_height words, and later calls paint over earlier ones, so call order decides what
 * shows. The encoder reads the finished array and leaves the canvas unchanged.
 */
#include "GameData/GameData_Canvas.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The block font: 7 rows of 5 columns per glyph, '#' set.
struct Glyph
{
    // The character that FindGlyph compares with, after folding lower case to upper.
    char ch;
    const char* rows[7];
};

// Each row string must hold at least five characters, because Text reads columns 0 to 4 without
// checking the length. There is no entry for a space, which works as a gap through the
// missing-glyph path. FindGlyph returns the first match, so a second entry for the same character
// would never be used.
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".####", "#....", "#....", "#.###", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
};

// Linear search; the returned pointer refers to the static table, so callers never free it.
const Glyph* FindGlyph(char ch)
{
    if (ch >= 'a' && ch <= 'z')
        ch = static_cast<char>(ch - 'a' + 'A');
    for (const Glyph& glyph : kGlyphs)
        if (glyph.ch == ch)
            return &glyph;
    return nullptr;
}

// The narrowing cast drops the higher channels: 0x80402010 with shift 8 gives 0x20.
uint8_t Channel(uint32_t colour, int shift) { return static_cast<uint8_t>(colour >> shift); }

// Mixes the four channels separately, alpha included, so a gradient can also fade in or out.
uint32_t Lerp(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The subtraction is done in float because the difference may be negative: from 200 to 100
        // at t = 0.25 gives 175.
        const float v = float(Channel(a, shift)) + (float(Channel(b, shift)) - float(Channel(a, shift))) * t;
        out |= uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))) << shift;
    }
    return out;
}

} // namespace

void CCanvas::Blend(int32_t x, int32_t y, uint32_t colour)
{
    // This check is the only clipping, so the shape methods may pass coordinates off the canvas,
    // negative ones included.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // Widening y first makes the index product size_t, so it cannot overflow 32-bit arithmetic on
    // a large canvas.
    uint32_t& dst = m_pixels[size_t(y) * m_width + x];
    const uint32_t sa = colour >> 24;
    if (sa == 0)
        return;
    // With an opaque source, or nothing underneath, the result is the source itself, so the float
    // work is skipped and the colour is stored exactly.
    if (sa == 255 || (dst >> 24) == 0) {
        dst = colour;
        return;
    }
    // Alpha-over in straight (not premultiplied) alpha.
    const float as = float(sa) / 255.0f, ad = float(dst >> 24) / 255.0f;
    // The result is above zero here because sa is at least 1, which makes the division by ao below
    // valid.
    const float ao = as + ad * (1.0f - as);
    uint32_t out = uint32_t(std::lround(ao * 255.0f)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        // Each colour is weighted by its share of the final alpha. For example, 200 at alpha 128
        // over an opaque 100 gives about 200 * 0.502 + 100 * 0.498, stored as 150, and the alpha
        // stays 255.
        const float c = (float(Channel(colour, shift)) * as + float(Channel(dst, shift)) * ad * (1.0f - as)) / ao;
        out |= uint32_t(std::lround(std::clamp(c, 0.0f, 255.0f))) << shift;
    }
    dst = out;
}

void CCanvas::Rect(float x0, float y0, float x1, float y1, uint32_t colour)
{
    // Starts at the first pixel whose centre is at or past the edge and stops before the far edge:
    // 1.5 to 3.5 paints pixels 1 and 2. Rectangles that share an edge therefore neither overlap
    // nor leave a gap, which matters for translucent colours.
    for (int32_t y = int32_t(std::ceil(y0 - 0.5f)); float(y) + 0.5f < y1; ++y)
        for (int32_t x = int32_t(std::ceil(x0 - 0.5f)); float(x) + 0.5f < x1; ++x)
            Blend(x, y, colour);
}

void CCanvas::RoundRect(float x0, float y0, float x1, float y1, float radius, uint32_t colour)
{
    for (int32_t y = int32_t(std::floor(y0)); float(y) < y1; ++y)
        for (int32_t x = int32_t(std::floor(x0)); float(x) < x1; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // Finds the nearest point of the rectangle shrunk by the radius; the pixel is painted
            // if it lies within the radius of that point. With a corner at (0, 0) and radius 4,
            // pixel (0, 0) has squared distance 24.5 against 16 and is left out, while pixel (1,
            // 1) has 12.5 and is painted. The radius must not exceed half of either side, since
            // std::clamp needs its lower bound not above its upper one.
            const float cx = std::clamp(px, x0 + radius, x1 - radius), cy = std::clamp(py, y0 + radius, y1 - radius);
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius)
                Blend(x, y, colour);
        }
}

void CCanvas::Ellipse(float cx, float cy, float rx, float ry, uint32_t colour)
{
    // Both radii are divisors below, so an empty ellipse has to leave here.
    if (rx <= 0.0f || ry <= 0.0f)
        return;
    for (int32_t y = int32_t(std::floor(cy - ry)); float(y) <= cy + ry; ++y)
        for (int32_t x = int32_t(std::floor(cx - rx)); float(x) <= cx + rx; ++x) {
            // Scaling by the radii turns the ellipse into a unit circle, so one distance test
            // serves both axes.
            const float dx = (float(x) + 0.5f - cx) / rx, dy = (float(y) + 0.5f - cy) / ry;
            if (dx * dx + dy * dy <= 1.0f)
                Blend(x, y, colour);
        }
}

void CCanvas::Ring(float cx, float cy, float rx, float ry, float thickness, uint32_t colour)
{
    for (int32_t y = int32_t(std::floor(cy - ry)); float(y) <= cy + ry; ++y)
        for (int32_t x = int32_t(std::floor(cx - rx)); float(x) <= cx + rx; ++x) {
            const float dx = (float(x) + 0.5f - cx) / rx, dy = (float(y) + 0.5f - cy) / ry;
            const float ix = rx - thickness, iy = ry - thickness;
            // The floor of 0.01 only keeps the divisor positive; when the inner radius is zero or
            // less, the test below skips the hole and paints a full ellipse.
            const float ex = (float(x) + 0.5f - cx) / std::max(ix, 0.01f);
            const float ey = (float(y) + 0.5f - cy) / std::max(iy, 0.01f);
            // Inside the outer ellipse and outside the inner one: radius 10 with thickness 3
            // leaves a hole of radius 7.
            if (dx * dx + dy * dy <= 1.0f && (ix <= 0.0f || iy <= 0.0f || ex * ex + ey * ey > 1.0f))
                Blend(x, y, colour);
        }
}

void CCanvas::Polygon(const std::vector<std::pair<float, float>>& points, uint32_t colour)
{
    if (points.size() < 3)
        return;
    float minY = points[0].second, maxY = points[0].second;
    for (const auto& p : points) {
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    std::vector<float> crossings;
    // For each pixel row, finds where the edges cross the line through the pixel centres, sorts
    // those positions and fills between successive pairs.
    for (int32_t y = int32_t(std::floor(minY)); float(y) <= maxY; ++y) {
        const float py = float(y) + 0.5f;
        crossings.clear();
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& a = points[i];
            // The modulo joins the last point to the first, so callers need not repeat the
            // starting point.
            const auto& b = points[(i + 1) % points.size()];
            // An edge includes its upper end and excludes its lower one. A vertex lying exactly on
            // the scan line, between an edge from above and one going on below, thus counts once
            // and the pairing holds. Horizontal edges never match, so the division is never by
            // zero.
            if ((a.second <= py && b.second > py) || (b.second <= py && a.second > py))
                crossings.push_back(a.first + (py - a.second) / (b.second - a.second) * (b.first - a.first));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
            for (int32_t x = int32_t(std::ceil(crossings[i] - 0.5f)); float(x) + 0.5f < crossings[i + 1]; ++x)
                Blend(x, y, colour);
    }
}

void CCanvas::Line(float x0, float y0, float x1, float y1, float thickness, uint32_t colour)
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction to divide by, so it becomes a round dot as wide as
    // the line.
    if (length <= 0.0f) {
        Ellipse(x0, y0, thickness / 2, thickness / 2, colour);
        return;
    }
    // Half the thickness, at right angles to the line. From (0, 0) to (10, 0) with thickness 4 the
    // offset is (0, 2), giving a box from y = -2 to y = 2 with flat ends that do not reach past
    // the end points.
    const float nx = -dy / length * thickness / 2, ny = dx / length * thickness / 2;
    Polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, colour);
}

void CCanvas::Gradient(float x0, float y0, float x1, float y1, uint32_t top, uint32_t bottom)
{
    // One less than the height, so the last row gets the full bottom colour: five rows from 0 use
    // t = 0, 0.25, 0.5, 0.75 and 1. The minimum of 1 avoids dividing by zero, and a single row
    // takes the top colour.
    const float span = std::max(y1 - y0 - 1.0f, 1.0f);
    for (int32_t y = int32_t(std::ceil(y0 - 0.5f)); float(y) + 0.5f < y1; ++y) {
        // The clamp is needed for fractional edges, where the first row may start slightly above
        // y0.
        const uint32_t colour = Lerp(top, bottom, std::clamp((float(y) - y0) / span, 0.0f, 1.0f));
        for (int32_t x = int32_t(std::ceil(x0 - 0.5f)); float(x) + 0.5f < x1; ++x)
            Blend(x, y, colour);
    }
}

void CCanvas::Text(float x, float y, std::string_view text, float scale, uint32_t colour)
{
    float at = x;
    for (char ch : text) {
        if (const Glyph* glyph = FindGlyph(ch))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph->rows[row][col] == '#')
                        Rect(at + float(col) * scale, y + float(row) * scale, at + float(col + 1) * scale,
                             y + float(row + 1) * scale, colour);
        // Advances even when no glyph was found: five columns plus one of spacing.
        at += 6.0f * scale;
    }
}

float CCanvas::TextWidth(std::string_view text, float scale)
{
    // The spacing after the last glyph is not counted: three characters at scale 2 are (18 - 1) *
    // 2 = 34 wide. Empty text is handled apart, as the formula would give a negative width.
    return text.empty() ? 0.0f : (6.0f * float(text.size()) - 1.0f) * scale;
}

void CCanvas::TextCentred(float cx, float y, std::string_view text, float scale, uint32_t colour)
{
    // Rounding the left edge keeps glyph cells on whole pixels when the scale is whole; y is
    // passed on as given.
    Text(std::round(cx - TextWidth(text, scale) / 2), y, text, scale, colour);
}

// Goes through Blend, so transparent source pixels leave this canvas as it was and parts that hang
// over the edge are dropped.
void CCanvas::Draw(const CCanvas& source, int32_t x, int32_t y)
{
    for (int32_t sy = 0; sy < source.m_height; ++sy)
        for (int32_t sx = 0; sx < source.m_width; ++sx)
            Blend(x + sx, y + sy, source.At(sx, sy));
}

bool CCanvas::OpaqueBox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const
{
    // Starting values lie beyond the opposite edges, so the first visible pixel sets all four; r
    // still at -1 afterwards means none was found.
    int32_t l = m_width, t = m_height, r = -1, b = -1;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if ((At(x, y) >> 24) != 0) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    // The outputs are left untouched in this case, so callers must check the result first.
    // Otherwise right and bottom are inclusive, and the width is right - left + 1.
    if (r < 0)
        return false;
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
    return true;
}

std::vector<uint8_t> Canvas_EncodePNG(const CCanvas& canvas)
{
    // The canvas keeps 0xAABBGGRR words, so on a little-endian machine its bytes are R, G, B, A.
    std::vector<uint8_t> rgba(canvas.Pixels().size() * 4);
    for (size_t i = 0; i < canvas.Pixels().size(); ++i) {
        const uint32_t p = canvas.Pixels()[i];
        // Shifting instead of copying the words gives R, G, B, A order whatever the byte order of
        // the machine.
        rgba[4 * i] = static_cast<uint8_t>(p);
        rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(p >> 16);
        rgba[4 * i + 3] = static_cast<uint8_t>(p >> 24);
    }
    png_image image;
    // libpng expects the structure cleared, with its version set, before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.Width());
    image.height = static_cast<png_uint_32>(canvas.Height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no output buffer this call only reports the size needed; the second call does the
    // writing. The row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0)
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    // Trims the buffer to the byte count the second call reported.
    out.resize(size);
    return out;
}

void CCanvas::KeepTopRows(int32_t height)
{
    height = std::max(height, 1);
    if (height >= m_height)
        return;
    m_height = height;
    // Rows are stored from the top down, so shortening the array removes just the bottom ones and
    // the remaining pixels keep their positions.
    m_pixels.resize(size_t(m_width) * size_t(height));
    m_pixels.shrink_to_fit();
}
