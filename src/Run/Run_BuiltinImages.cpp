/*
 * Makes the built-in pictures at run time and packs them into one byte table: a block count, a
 * size and offset pair per block, then the blocks. Particle shapes come first, then the default
 * font image, a soft disc and the splash; the last two are stored as PNG, the others as raw
 * pixels. The work happens once, on the first request for the table.
 */
#include "Run/Run_BuiltinImages.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Default.h"
#include "Graphics/Graphics_PNG.h"
#include "Particle/Particle_Main.h"

namespace {

constexpr int kShapeSide = 64;
constexpr int kSplashWidth = 512, kSplashHeight = 256;
constexpr char kSplashTitle[] = "QUILLMOOR";

// The pixel count sets the block's size, so it must equal width times height: 64 by 64 gives 16 +
// 16384 bytes.
std::vector<uint8_t> RawBlock(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::vector<uint8_t> block(16 + pixels.size() * 4);
    const uint32_t header[4] = {0x20574152u, uint32_t(width), uint32_t(height), 0}; // "RAW "
    std::memcpy(block.data(), header, sizeof header);
    std::memcpy(block.data() + 16, pixels.data(), pixels.size() * 4);
    return block;
}

std::vector<uint8_t> PngBlock(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::vector<uint8_t> block;
    PNG_EncodeToMemory(pixels.data(), width, height, &block);
    return block;
}

// A white disc fading out toward its rim.
std::vector<uint32_t> SoftDisc()
{
    std::vector<uint32_t> pixels(size_t(kShapeSide) * kShapeSide);
    const float half = kShapeSide / 2.0f;
    for (int y = 0; y < kShapeSide; ++y)
        for (int x = 0; x < kShapeSide; ++x) {
            const float d = std::hypot(float(x) + 0.5f - half, float(y) + 0.5f - half) / half;
            // Without the cut at 1 the square would rise again past the rim and tint the corners.
            const float a = d >= 1.0f ? 0.0f : (1.0f - d) * (1.0f - d);
            pixels[size_t(y) * kShapeSide + size_t(x)] = uint32_t(std::lround(a * 255.0f)) << 24 | 0xFFFFFFu;
        }
    return pixels;
}

// The splash: the program's name in the built-in face's large letters, light on a dark blue
// ground that brightens toward the middle.
std::vector<uint32_t> Splash()
{
    std::vector<uint32_t> pixels(size_t(kSplashWidth) * kSplashHeight);
    for (int y = 0; y < kSplashHeight; ++y)
        for (int x = 0; x < kSplashWidth; ++x) {
            const float d = std::hypot((x - kSplashWidth / 2.0f) / kSplashWidth,
                                       (y - kSplashHeight / 2.0f) / kSplashHeight);
            // Blue falls from 96 in the middle to 16 once d reaches 0.625; halfway along an edge d
            // is 0.5, giving 32.
            const uint32_t blue = uint32_t(std::lround(96.0f - 80.0f * std::fmin(d * 1.6f, 1.0f)));
            pixels[size_t(y) * kSplashWidth + size_t(x)] = 0xFF000000u | blue << 16 | (blue / 2) << 8 | (blue / 4);
        }
    constexpr int kScale = 8, kAdvance = 6 * kScale;
    const int length = int(std::strlen(kSplashTitle));
    // The last letter's gap is left out of the width: nine letters take 9 * 48 - 8 = 424 pixels,
    // so left is 44 and top 100.
    const int left = (kSplashWidth - (length * kAdvance - kScale)) / 2, top = (kSplashHeight - 7 * kScale) / 2;
    for (int i = 0; i < length; ++i) {
        const uint8_t* columns = Font_DefaultGlyphColumns(kSplashTitle[i]);
        for (int cx = 0; cx < 5; ++cx)
            for (int cy = 0; cy < 7; ++cy) {
                if ((columns[cx] >> cy & 1) == 0)
                    continue;
                for (int py = 0; py < kScale; ++py)
                    for (int px = 0; px < kScale; ++px) {
                        const int x = left + i * kAdvance + cx * kScale + px, y = top + cy * kScale + py;
                        pixels[size_t(y) * kSplashWidth + size_t(x)] = 0xFFF0E8E0u;
                    }
            }
    }
    return pixels;
}

std::vector<uint8_t> BuildTable()
{
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> shape(size_t(kShapeSide) * kShapeSide);
    for (int32_t i = 0; i < kParticleShapeCount; ++i) {
        Particles_DrawShapeImage(i, shape.data());
        blocks.push_back(RawBlock(shape, kShapeSide, kShapeSide));
    }
    // Keeps the font at index 15, the disc at 16 and the splash at 17 even with fewer than fifteen
    // shapes.
    while (blocks.size() < 15)
        blocks.push_back(RawBlock(std::vector<uint32_t>(shape.size(), 0xFFFFFFFFu), kShapeSide, kShapeSide));
    std::vector<uint32_t> face;
    std::vector<FontGlyphSpec> glyphs;
    Font_BuildDefaultImage(false, &face, &glyphs);
    blocks.push_back(RawBlock(face, kDefaultFontImageWidth, kDefaultFontImageHeight));
    blocks.push_back(PngBlock(SoftDisc(), kShapeSide, kShapeSide));
    blocks.push_back(PngBlock(Splash(), kSplashWidth, kSplashHeight));

    std::vector<uint8_t> table(4 + 8 * blocks.size());
    auto put = [&table](size_t at, uint32_t value) { std::memcpy(table.data() + at, &value, 4); };
    put(0, uint32_t(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        put(4 + 8 * i, uint32_t(blocks[i].size()));
        // Read before the append, the table's size is this block's start; with eighteen blocks the
        // first offset is 4 + 8 * 18 = 148.
        put(8 + 8 * i, uint32_t(table.size()));
        table.insert(table.end(), blocks[i].begin(), blocks[i].end());
    }
    return table;
}

} // namespace

const uint8_t* Run_BuiltinImageTable()
{
    // Owned here until the program exits, so callers must not free the pointer.
    static const std::vector<uint8_t> table = BuildTable();
    return table.data();
}
