// The image decoders against files written at test time by libpng, libjpeg and giflib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <png.h>

#include <cstdlib>

#include "Code/Code_Error.h"
#include "Image/Bitmap32.h"
#include "Image/Image_Decode.h"
#include "support/ImageWriters.h"
#include "Platform/MemoryManager.h"

namespace {

struct Decoded
{
    std::vector<uint32_t> pixels;
    int width = -1, height = -1;
    bool ok = false;
};

template <typename Fn>
Decoded Decode(const std::vector<uint8_t>& bytes, Fn decoder)
{
    Decoded d;
    uint32_t* pixels = decoder(bytes.data(), bytes.size(), &d.width, &d.height);
    d.ok = pixels != nullptr;
    if (pixels != nullptr) {
        d.pixels.assign(pixels, pixels + size_t(d.width) * size_t(d.height));
        MM_FREE(pixels);
    }
    return d;
}

Decoded DecodePNG(const std::vector<uint8_t>& b) { return Decode(b, PNG_DecodeToRGBA); }
Decoded DecodeGIF(const std::vector<uint8_t>& b) { return Decode(b, GIF_DecodeToRGBA); }
Decoded DecodeJPEG(const std::vector<uint8_t>& b, bool report = false)
{
    return Decode(
        b, [report](const uint8_t* p, size_t n, int* w, int* h) { return JPEG_DecodeToRGBA(p, n, w, h, report); });
}

} // namespace

// Every PNG colour type and depth comes back as 4 bytes per pixel (red, green, blue, alpha).
TEST(ImageDecode, PNGsOfEveryKindBecomeFourBytePixels)
{
    struct Case
    {
        const char* what;
        TestPNG png;
        std::vector<uint32_t> expected;
    };
    std::vector<Case> cases;
    {
        TestPNG p;
        p.width = 2;
        p.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        p.samples = {10, 20, 30, 40, 250, 251, 252, 0};
        cases.push_back({"8-bit RGBA", p, {0x281E140Au, 0x00FCFBFAu}});
    }
    {
        TestPNG p;
        p.width = 2;
        p.colourType = PNG_COLOR_TYPE_RGB;
        p.bitDepth = 16;
        p.samples = {0xFFFF, 0x0000, 0x8080, 0x1010, 0x2020, 0x3030};
        cases.push_back({"16-bit RGB", p, {0xFF8000FFu, 0xFF302010u}});
    }
    {
        TestPNG p;
        p.width = 3;
        p.colourType = PNG_COLOR_TYPE_PALETTE;
        p.samples = {0, 1, 2};
        p.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        p.trns = {255, 0};
        cases.push_back({"palette with tRNS", p, {0xFF0000FFu, 0x0000FF00u, 0xFFFF0000u}});
    }
    {
        TestPNG p;
        p.width = 2;
        p.colourType = PNG_COLOR_TYPE_PALETTE;
        p.samples = {1, 0};
        p.palette = {1, 2, 3, 4, 5, 6};
        cases.push_back({"palette without tRNS", p, {0xFF060504u, 0xFF030201u}});
    }
    {
        TestPNG p;
        p.width = 2;
        p.colourType = PNG_COLOR_TYPE_GRAY;
        p.samples = {0, 200};
        cases.push_back({"gray", p, {0xFF000000u, 0xFFC8C8C8u}});
    }
    {
        TestPNG p;
        p.width = 1;
        p.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        p.bitDepth = 16;
        p.samples = {0x4040, 0x8080};
        cases.push_back({"16-bit gray with alpha", p, {0x80404040u}});
    }
    {
        TestPNG p;
        p.width = 9;
        p.height = 9;
        p.interlaced = true;
        std::vector<uint32_t> expected;
        for (int i = 0; i < 81; ++i) {
            const uint32_t px = uint32_t(i) | uint32_t(i * 3) << 8 | uint32_t(255 - i) << 16 | 0xFF000000u;
            for (int c = 0; c < 4; ++c)
                p.samples.push_back(uint16_t((px >> (8 * c)) & 0xFF));
            expected.push_back(px);
        }
        cases.push_back({"interlaced", p, expected});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = WritePNG(c.png);
        ASSERT_FALSE(file.empty());
        const Decoded d = DecodePNG(file);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.png.width);
        EXPECT_EQ(d.height, c.png.height);
        EXPECT_EQ(d.pixels, c.expected);
        int w = 0, h = 0;
        EXPECT_TRUE(PNG_ReadSize(file.data(), file.size(), &w, &h));
        EXPECT_EQ(w, c.png.width);
    }
}

// Each decode has its own state: a size query between two decodes changes neither result.
TEST(ImageDecode, PNGDecodesAndSizeQueriesDoNotShareState)
{
    const std::vector<uint8_t> a = WriteRGBAPNG(2, 1, {0xFF0000FFu, 0xFF00FF00u});
    const std::vector<uint8_t> b = WriteRGBAPNG(1, 3, {0x11111111u, 0x22222222u, 0x33333333u});
    int w = 0, h = 0;
    const Decoded first = DecodePNG(a);
    EXPECT_TRUE(PNG_ReadSize(b.data(), b.size(), &w, &h));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 3);
    const Decoded second = DecodePNG(b);
    EXPECT_EQ(first.pixels, (std::vector<uint32_t>{0xFF0000FFu, 0xFF00FF00u}));
    EXPECT_EQ(second.pixels, (std::vector<uint32_t>{0x11111111u, 0x22222222u, 0x33333333u}));
}

TEST(ImageDecode, DamagedPNGsAreRefusedWithoutReadingPastTheirEnd)
{
    const std::vector<uint8_t> good = WriteRGBAPNG(8, 8, std::vector<uint32_t>(64, 0xFF123456u));
    for (size_t cut : {size_t(4), size_t(8), size_t(20), good.size() / 2, good.size() - 13}) {
        SCOPED_TRACE(cut);
        // A block of exactly the cut size, so a reader going past it is caught by the sanitizers.
        std::vector<uint8_t> part(good.begin(), good.begin() + ptrdiff_t(cut));
        const Decoded d = DecodePNG(part);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.width, -1);
        EXPECT_EQ(d.height, -1);
    }
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    EXPECT_FALSE(DecodePNG(text).ok);
}

// A 70-byte GIF whose logical screen is 16388 x 24578 (1.6 GB of pixels), and a PNG header of
// 20000 x 20000: refused by their size before anything of it is allocated.
TEST(ImageDecode, HeadersNamingMorePixelsThanATextureHoldsAreRefused)
{
    const std::vector<uint8_t> gif = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x40, 0x02, 0x60, 0xf1, 0x00, 0x00, 0xa0, 0x00, 0x00, 0xff, 0xff,
        0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x02,
        0x05, 0x44, 0x38, 0x23, 0x01, 0x05, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x05, 0x00, 0x00, 0x00, 0x2c, 0x31, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x02, 0x04, 0x8c, 0x03, 0x09, 0x05, 0x00, 0x3b};
    const Decoded fromGif = DecodeGIF(gif);
    EXPECT_FALSE(fromGif.ok);
    EXPECT_EQ(fromGif.width, -1);

    std::vector<uint8_t> png = WriteRGBAPNG(8, 8, std::vector<uint32_t>(64, 0xFF123456u));
    // The header's width and height (big-endian at 16 and 20), its checksum recomputed so that
    // only the size is wrong.
    const auto put32 = [&png](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put32(16, 20000);
    put32(20, 20000);
    uLong crc = crc32(0, png.data() + 12, 17);
    put32(29, uint32_t(crc));
    int width = 0, height = 0;
    EXPECT_FALSE(PNG_ReadSize(png.data(), png.size(), &width, &height));
    EXPECT_FALSE(DecodePNG(png).ok);
}

TEST(ImageDecode, JPEGsComeBackWithinTheirTolerance)
{
    std::vector<uint32_t> pixels(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[size_t(y) * 16 + size_t(x)] = x < 8 ? 0xFF2040E0u : 0xFFE08020u;
    for (bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "gray" : "colour");
        const Decoded d = DecodeJPEG(WriteJPEG(16, 16, pixels, gray, 100));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.width, 16);
        ASSERT_EQ(d.height, 16);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint32_t want = pixels[i], got = d.pixels[i];
            EXPECT_EQ(got >> 24, 255u);
            for (int c = 0; c < 3; ++c) {
                const int expected = gray ? int(want & 0xFF) : int((want >> (8 * c)) & 0xFF);
                EXPECT_NEAR(int((got >> (8 * c)) & 0xFF), expected, 6) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// A library error unwinds to the decoder, which frees its state; the message becomes a run-time
// error only after that.
TEST(ImageDecode, DamagedJPEGsFailThroughTheErrorJump)
{
    std::vector<uint32_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | (uint32_t(i * 7919u) & 0xFFFFFFu);
    const std::vector<uint8_t> good = WriteJPEG(64, 64, pixels, false, 90);
    std::vector<uint8_t> header(good.begin(), good.begin() + 40);
    EXPECT_FALSE(DecodeJPEG(header).ok);
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x55, 0x55};
    EXPECT_FALSE(DecodeJPEG(garbage).ok);
    EXPECT_THROW(DecodeJPEG(garbage, true), ZVKZLException);
    // A file cut inside its scan data still yields an image: the rest is ended, not waited for.
    std::vector<uint8_t> cut(good.begin(), good.end() - ptrdiff_t(good.size() / 3));
    const Decoded partial = DecodeJPEG(cut);
    EXPECT_TRUE(partial.ok);
    EXPECT_EQ(partial.width, 64);
}

TEST(ImageDecode, GIFsUseTheTransparentIndexAndStayInsideTheirRaster)
{
    const std::vector<uint8_t> map = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 7, 7, 7};
    TestGIFFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.raster = {1, 5, 2, 3, 5, 5, 4, 1};
    frame.transparent = 5;
    const Decoded d = DecodeGIF(WriteGIF(4, 2, map, {frame}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF0000FFu, 0x00000000u, 0xFF00FF00u, 0xFFFF0000u, 0x00000000u,
                                               0x00000000u, 0xFF090909u, 0xFF0000FFu}));

    // An index past the colour map in use (the global map of two colours; the image's own map
    // of four lets the encoder write it), and a first image smaller than the screen.
    TestGIFFrame small;
    small.left = 1;
    small.top = 1;
    small.width = 2;
    small.height = 1;
    small.raster = {1, 3};
    small.localMap = {0, 0, 0, 9, 9, 9, 8, 8, 8, 7, 7, 7};
    const std::vector<uint8_t> twoColours = {0, 0, 0, 255, 0, 0};
    const Decoded placed = DecodeGIF(WriteGIF(3, 3, twoColours, {small}));
    ASSERT_TRUE(placed.ok);
    ASSERT_EQ(placed.pixels.size(), 9u);
    EXPECT_EQ(placed.pixels[4], 0xFF0000FFu);
    EXPECT_EQ(placed.pixels[5], 0u);
    EXPECT_EQ(placed.pixels[0], 0u);

    // Only the first frame counts; a local map serves when there is no global one.
    TestGIFFrame local;
    local.width = 1;
    local.raster = {1};
    local.localMap = {0, 0, 0, 1, 2, 3};
    TestGIFFrame later = local;
    later.raster = {0};
    const Decoded own = DecodeGIF(WriteGIF(1, 1, {}, {local, later}));
    ASSERT_TRUE(own.ok);
    EXPECT_EQ(own.pixels, std::vector<uint32_t>{0xFF030201u});

    const std::vector<uint8_t> whole = WriteGIF(4, 2, map, {frame});
    EXPECT_FALSE(DecodeGIF(std::vector<uint8_t>(whole.begin(), whole.begin() + 30)).ok);
}

TEST(ImageDecode, TheSniffPicksTheDecoderByTheFirstBytes)
{
    int w = 0, h = 0;
    const std::vector<uint8_t> png = WriteRGBAPNG(1, 1, {0xFF010203u});
    TestGIFFrame two;
    two.width = 2;
    two.raster = {1, 0};
    const std::vector<uint8_t> gif = WriteGIF(2, 1, {0, 0, 0, 255, 255, 255}, {two});
    const std::vector<uint8_t> jpeg = WriteJPEG(3, 1, {0xFF000000u, 0xFF000000u, 0xFF000000u}, true, 90);
    for (const auto& [bytes, width] : {std::pair{png, 1}, std::pair{gif, 2}, std::pair{jpeg, 3}}) {
        uint32_t* pixels = Image_DecodeToRGBA(bytes.data(), bytes.size(), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, width);
        MM_FREE(pixels);
    }
}

TEST(Bitmap32, BackgroundRemovalSmoothingAndResizing)
{
    const uint32_t M = 0xFFFF00FFu, R = 0xFF0000FFu;
    // Magenta (the bottom-left pixel) becomes transparent and takes a neighbour's colour.
    const std::vector<uint32_t> pixels = {M, R, M, M};
    CBitmap32 keyed(pixels.data(), 2, 2, 2, true, false, true);
    // (0, 1) finds no opaque neighbour when its turn comes and keeps its own colour.
    EXPECT_EQ(keyed.Pixels(), (std::vector<uint32_t>{0x000000FFu, R, 0x00FF00FFu, 0x000000FFu}));

    // Smoothing lowers the alpha next to transparent pixels, once per transparent neighbour.
    const uint32_t W = 0xFFFFFFFFu, K = 0xFF000000u;
    const std::vector<uint32_t> strip = {K, W, W, W};
    CBitmap32 smooth(strip.data(), 4, 1, 4, true, true, true);
    EXPECT_EQ(smooth.Pixels()[0] >> 24, 0u);
    EXPECT_EQ(smooth.Pixels()[1] >> 24, 0xDFu);
    EXPECT_EQ(smooth.Pixels()[3] >> 24, 0xFFu);

    // Without keep-alpha every pixel is made opaque first.
    const std::vector<uint32_t> clear = {0x00102030u};
    EXPECT_EQ(CBitmap32(clear.data(), 1, 1, 1, false, false, false).Pixels()[0], 0xFF102030u);

    std::vector<uint32_t> grid(16);
    for (uint32_t i = 0; i < 16; ++i)
        grid[i] = i;
    CBitmap32 big(grid.data(), 4, 4, 4, false, false, true);
    big.Resize(2, 2);
    EXPECT_EQ(big.Pixels(), (std::vector<uint32_t>{0, 2, 8, 10}));

    std::vector<uint32_t> dest = {0xFF000000u, 0xFF000000u}, white = {0xFFFFFFFFu, 0xFF000000u};
    Bitmap_ApplyAlphaFrom(dest, 2, 1, white, 2, 1);
    EXPECT_EQ(dest, (std::vector<uint32_t>{0xFF000000u, 0x00000000u}));
}

// Damaged files of every kind (bytes changed at random places, deterministic) are refused or
// decoded, never read or written outside their blocks (the sanitizer build checks this).
TEST(ImageDecode, RandomlyDamagedFilesNeverCrashTheDecoders)
{
    std::vector<uint32_t> pixels(32 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    TestGIFFrame frame;
    frame.width = 32;
    frame.height = 16;
    for (int i = 0; i < 32 * 16; ++i)
        frame.raster.push_back(uint8_t(i % 7));
    std::vector<uint8_t> map;
    for (int i = 0; i < 8 * 3; ++i)
        map.push_back(uint8_t(i * 10));
    const std::vector<std::vector<uint8_t>> files = {WriteRGBAPNG(32, 16, pixels), WriteJPEG(32, 16, pixels, false, 80),
                                                     WriteGIF(32, 16, map, {frame})};
    uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int decoded = 0;
    for (const std::vector<uint8_t>& file : files)
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = file;
            const int changes = 1 + int(next() % 4);
            for (int c = 0; c < changes; ++c)
                bytes[next() % bytes.size()] = uint8_t(next());
            if (next() % 4 == 0)
                bytes.resize(next() % bytes.size());
            int w = 0, h = 0;
            uint32_t* out = Image_DecodeToRGBA(bytes.data(), bytes.size(), &w, &h);
            if (out != nullptr) {
                ++decoded;
                EXPECT_GT(w, 0);
                EXPECT_GT(h, 0);
                MM_FREE(out);
            } else {
                EXPECT_EQ(w, -1);
            }
        }
    EXPECT_GT(decoded, 0);
}
