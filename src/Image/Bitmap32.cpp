/*
 * Prepares 32-bit pixels for sprites: copying, keying out a background, softening edges, scaling
 * and masking. Background removal clears alpha by colour, then repairs the colours of the cleared
 * pixels, and only then may smoothing run, because each step reads the alpha left by the one
 * before. The member operations check IsValid first, while Bitmap_ApplyAlphaFrom works on bare
 * vectors and relies on the caller's sizes matching them.
 */
#include "Image/Bitmap32.h"

#include <algorithm>

CBitmap32::CBitmap32(const uint32_t* pixels, int width, int height, int stride, bool removeBackground, bool smooth,
                     bool keepAlpha)
{
    // The stride counts pixels, not bytes, and may exceed the width; the surplus at each row's end
    // is skipped. Refused input leaves the bitmap 0 x 0.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width)
        return;
    m_width = width;
    m_height = height;
    m_pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = pixels + size_t(y) * size_t(stride);
        uint32_t* out = m_pixels.data() + size_t(y) * size_t(width);
        if (keepAlpha)
            std::copy(in, in + width, out);
        else
            for (int x = 0; x < width; ++x)
                out[x] = in[x] | 0xFF000000u;
    }
    // Smoothing is tied to background removal: `smooth` alone changes nothing.
    if (removeBackground) {
        RemoveBackground();
        if (smooth)
            Smooth();
    }
}

CBitmap32::CBitmap32(const CBitmap32& other, int x, int y, int width, int height)
{
    // The sums are 64-bit so that a large x plus width cannot overflow and pass the test.
    if (!other.IsValid() || x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > other.m_width ||
        int64_t(y) + height > other.m_height)
        return;
    m_width = width;
    m_height = height;
    m_pixels.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row) {
        const uint32_t* in = other.m_pixels.data() + size_t(y + row) * size_t(other.m_width) + size_t(x);
        std::copy(in, in + width, m_pixels.data() + size_t(row) * size_t(width));
    }
}

std::vector<uint32_t> CBitmap32::TakePixels()
{
    std::vector<uint32_t> pixels = std::move(m_pixels);
    m_pixels.clear();
    // With the pixels gone the size must be 0 too, or IsValid would let later operations index an
    // empty vector.
    m_width = m_height = 0;
    return pixels;
}

void CBitmap32::RemoveBackground()
{
    if (!IsValid())
        return;
    // Rows run from the top, so the bottom-left pixel starts the last row. Alpha is masked off, so
    // the key matches whatever alpha a pixel has.
    const uint32_t key = m_pixels[size_t(m_height - 1) * size_t(m_width)] & 0xFFFFFFu;
    for (uint32_t& p : m_pixels)
        if ((p & 0xFFFFFFu) == key)
            p &= 0xFFFFFFu;
    FixTransparentEdges();
}

void CBitmap32::FixTransparentEdges()
{
    if (!IsValid())
        return;
    const int w = m_width, h = m_height;
    auto at = [&](int x, int y) -> uint32_t& { return m_pixels[size_t(y) * size_t(w) + size_t(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = at(x, y);
            if ((p >> 24) != 0)
                continue;
            const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (int i = 0; i < 4; ++i) {
                const int nx = x + dx[i], ny = y + dy[i];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                const uint32_t n = at(nx, ny);
                if ((n >> 24) != 0) {
                    // The pixel keeps alpha 0, so it cannot become a source for pixels visited
                    // later: colour spreads by one pixel only, and working in place is sound.
                    p = n & 0xFFFFFFu;
                    break;
                }
            }
        }
}

void CBitmap32::Smooth()
{
    if (!IsValid())
        return;
    const int w = m_width, h = m_height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if ((m_pixels[size_t(y) * size_t(w) + size_t(x)] >> 24) != 0)
                continue;
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    uint32_t& n = m_pixels[size_t(ny) * size_t(w) + size_t(nx)];
                    // The test keeps alpha from wrapping below 0. An opaque pixel touching three
                    // transparent ones goes from 0xFF to 0x9F. A pixel at exactly 0x20 drops to 0
                    // and, if the scan has yet to reach it, then counts as transparent itself.
                    if ((n >> 24) >= 0x20)
                        n -= 0x20000000u;
                }
        }
}

void CBitmap32::Resize(int newWidth, int newHeight)
{
    if (!IsValid() || newWidth <= 0 || newHeight <= 0 || (newWidth == m_width && newHeight == m_height))
        return;
    std::vector<uint32_t> out(size_t(newWidth) * size_t(newHeight));
    for (int y = 0; y < newHeight; ++y) {
        // The product is 64-bit against overflow, and y < newHeight keeps the source row in range:
        // going from 3 rows to 6, row 5 reads 5 * 3 / 6 = 2.
        const size_t sy = size_t(int64_t(y) * m_height / newHeight);
        for (int x = 0; x < newWidth; ++x) {
            const size_t sx = size_t(int64_t(x) * m_width / newWidth);
            out[size_t(y) * size_t(newWidth) + size_t(x)] = m_pixels[sy * size_t(m_width) + sx];
        }
    }
    m_pixels = std::move(out);
    m_width = newWidth;
    m_height = newHeight;
}

void Bitmap_ApplyAlphaFrom(std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint32_t>& mask,
                           int maskWidth, int maskHeight)
{
    const int w = std::min(width, maskWidth), h = std::min(height, maskHeight);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
            const uint32_t m = mask[size_t(y) * size_t(maskWidth) + size_t(x)];
            const uint32_t level = ((m & 0xFF) + ((m >> 8) & 0xFF) + ((m >> 16) & 0xFF)) / 3;
            // Mask bytes 30, 60 and 90 give level 60: a pixel with alpha 200 drops to 60, one with
            // alpha 40 keeps it. The mask's own alpha is ignored.
            const uint32_t alpha = std::min(p >> 24, level);
            p = (p & 0xFFFFFFu) | alpha << 24;
        }
}
