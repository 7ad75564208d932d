#pragma once
// A plain 32-bit bitmap with the operations sprite building needs. Pixels are 32-bit words,
// rows from the top; alpha is always the top byte and the other three bytes keep their
// source's order (sprites hold 0xAABBGGRR). An empty bitmap (0 x 0) is "invalid": every
// operation on it does nothing.

#include <cstdint>
#include <vector>

class CBitmap32
{
public:
    CBitmap32() = default;
    // width x height copied from `pixels`; keepAlpha keeps the alpha bytes, otherwise every
    // pixel is made opaque. Then, with removeBackground, RemoveBackground; with smooth as well,
    // Smooth.
    CBitmap32(const uint32_t* pixels, int width, int height, int stride, bool removeBackground, bool smooth,
              bool keepAlpha);
    // The rectangle of another bitmap; invalid unless it lies wholly inside it.
    CBitmap32(const CBitmap32& other, int x, int y, int width, int height);

    bool IsValid() const { return m_width > 0 && m_height > 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const std::vector<uint32_t>& Pixels() const { return m_pixels; }
    std::vector<uint32_t>& Pixels() { return m_pixels; }
    std::vector<uint32_t> TakePixels();

    // The bottom-left pixel's colour becomes transparent everywhere, then FixTransparentEdges.
    void RemoveBackground();
    // Every pixel with alpha 0 takes the colour (alpha still 0) of its first opaque neighbour
    // left, right, above or below, so filtering does not bleed the background into edges.
    void FixTransparentEdges();
    // For every transparent pixel, in reading order, each pixel of its 3 x 3 neighbourhood
    // with alpha 0x20 or more loses 0x20 of alpha.
    void Smooth();
    // Nearest-neighbour: (x, y) takes (x * width / newWidth, y * height / newHeight).
    void Resize(int newWidth, int newHeight);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// Over the area both cover, each pixel's alpha becomes the smaller of its own and the mask
// pixel's (byte 0 + byte 1 + byte 2) / 3.
void Bitmap_ApplyAlphaFrom(std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint32_t>& mask,
                           int maskWidth, int maskHeight);
