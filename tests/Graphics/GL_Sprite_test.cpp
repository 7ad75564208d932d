// draw_sprite_ext through the OpenGL back-end, offscreen: a written sprite's frame lands on its
// pixels scaled, and its clear quadrant leaves the background.

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <vector>

#include "Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "support/GLScreenFixture.h"
#include "support/SpriteTestSupport.h"

namespace {

class GLSpriteTest : public GLScreenTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLScreenTest::SetUp());

        // A 4 x 4 image of four 2 x 2 quadrants: red, green / blue, clear.
        std::vector<uint32_t> pixels(16, 0u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                pixels[size_t(y) * 4 + size_t(x)] = y < 2 ? (x < 2 ? 0xFF0000FFu : 0xFF00FF00u)
                                                          : (x < 2 ? 0xFFFF0000u : 0x00000000u);
        m_texture = Texture_CreateFromPixels(4, 4, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        TestSprite s;
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = {WholeEntry(0, 0, 4, 4, int16_t(m_texture))};
        ASSERT_TRUE(LoadTestSprites({s}, false, &m_file));
    }
    void ReleaseResources() override { Sprite_Init(); }

    std::vector<uint8_t> m_file;
    int m_texture = -1;
};

constexpr KitPixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// Scale 4 at (20, 10): each 2 x 2 quadrant becomes 8 x 8.
TEST_F(GLSpriteTest, ScaledFrameLandsOnItsPixels)
{
    Sprite_FindByIndex(0)->Draw(0, 20, 10, 4, 4, 0, 0xFFFFFF, 1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 20, 10, 28, 18, kRed));
    EXPECT_TRUE(RegionIs(pixels, 28, 10, 36, 18, kGreen));
    EXPECT_TRUE(RegionIs(pixels, 20, 18, 28, 26, kBlue));
    EXPECT_TRUE(RegionIs(pixels, 28, 18, 36, 26, kBlack)) << "the clear quadrant";
    EXPECT_TRUE(RegionIs(pixels, 0, 0, kWidth, 10, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 36, 10, kWidth, 26, kBlack));
}

// Mirrored in x about x = 60 with a red tint: green lands left of red, tinted to black.
TEST_F(GLSpriteTest, MirroredTintedFrame)
{
    Sprite_FindByIndex(0)->Draw(0, 60, 30, -2, 2, 0, 0x0000FF, 1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 56, 30, 60, 34, kRed));
    EXPECT_TRUE(RegionIs(pixels, 52, 30, 56, 34, kBlack)) << "green times red";
    EXPECT_TRUE(RegionIs(pixels, 60, 30, 64, 34, kBlack));
}

} // namespace

namespace {

// A PNG of w x h pixels in the given libpng colour type (8-bit; palette images get a tRNS
// chunk), with an sRGB chunk or none, written with libpng's classic API.
std::vector<uint8_t> ClassicPNG(int w, int h, int colourType, bool sRGB)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
        png_byte alpha[4] = {255, 128, 0, 255};
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, alpha, 4, nullptr);
    }
    if (sRGB)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<png_byte> row(size_t(w) * size_t(channels));
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = png_byte(colourType == PNG_COLOR_TYPE_PALETTE ? (i + size_t(y)) % 4
                                                                   : (i * 7 + size_t(y) * 13) % 256);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

// Pages are read into their textures a strip of rows at a time; whatever the colour type and
// however many strips, the texture holds what decoding the whole image gives.
TEST_F(GLSpriteTest, PagesReadInStripsHoldTheWholeImagesPixels)
{
    const struct
    {
        int colourType;
        bool sRGB;
    } cases[] = {{PNG_COLOR_TYPE_RGBA, true}, {PNG_COLOR_TYPE_RGB, false}, {PNG_COLOR_TYPE_PALETTE, true}};
    for (const auto& c : cases) {
        const int w = 37, h = 150; // three strips, the last one short
        const std::vector<uint8_t> file = ClassicPNG(w, h, c.colourType, c.sRGB);
        ASSERT_FALSE(file.empty());
        uint32_t* expected = nullptr;
        int ew = 0, eh = 0;
        char error[128];
        ASSERT_TRUE(GR_DecodePNG(file.data(), file.size(), &expected, &ew, &eh, error, sizeof error)) << error;
        GRTexture* page = GR_CreateTextureFromImageData(file.data(), uint32_t(file.size()), nullptr, true);
        ASSERT_NE(page, nullptr);
        GR_SetupDeviceTexture(page, -1);
        ASSERT_NE(page->device, nullptr) << "colour type " << c.colourType;
        uint32_t* read = GR_Texture_ReadPixels(page, 0, 0, w, h);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::memcmp(read, expected, size_t(w) * size_t(h) * 4), 0) << "colour type " << c.colourType;
        MM_FREE(read);
        MM_FREE(expected);
        GR_FreeTexture(page);
    }
}
