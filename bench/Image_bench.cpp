/*
 * Times the decoding of PNG, JPEG and GIF files, the loading, measuring and rendering of a font,
 * and the reduction of a picture to a GIF palette. The image files are encoded in memory before
 * the timed loop, from pixels that are the same on each run, and one template then drives all
 * three decoders. The font benchmarks get their face from LoadFace and are skipped with an error
 * when it returns null.
 */
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Code/Variable_BuiltIn.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Image/Gif_Writer.h"
#include "Image/Image_Decode.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Platform.h"
#include "Font/Font_FreeType.h"

namespace {

// At most 256: Picture shifts x and y into 8-bit channels, and a larger coordinate would spill
// into the next one.
constexpr int kSide = 256;

// A picture with smooth gradients and some noise, as 0xAABBGGRR.
std::vector<uint32_t> Picture()
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // A linear congruential generator that relies on unsigned arithmetic wrapping at 32
            // bits. The fixed starting seed makes the noise repeatable.
            seed = seed * 1664525u + 1013904223u;
            // Red is x, green is y and blue their mean, with the seed's top four bits mixed in.
            // The noise changes only the low four bits of blue: at x = 10, y = 20 the mean is 15,
            // and noise of 5 turns it into 10.
            pixels[size_t(y) * kSide + size_t(x)] = 0xFF000000u | uint32_t(x) | uint32_t(y) << 8 |
                                                    (uint32_t((x + y) / 2) ^ (seed >> 28)) << 16;
        }
    return pixels;
}

std::vector<uint8_t> EncodePNG()
{
    const std::vector<uint32_t> pixels = Picture();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call does the writing.
    // A row stride of 0 means rows packed without gaps.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    // The second call sets size to the bytes actually written, so the vector is trimmed to the
    // file itself.
    out.resize(size);
    return out;
}

std::vector<uint8_t> EncodeJPEG()
{
    const std::vector<uint32_t> pixels = Picture();
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output with malloc and enlarges it as
    // needed, which is why it is released with free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first; the quality comes after,
    // or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(kSide * 3);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row. The shifts of 0, 8 and 16 take red, green and blue, and alpha is left out.
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + size_t(c)] = uint8_t(pixels[info.next_scanline * kSide + size_t(x)] >> (8 * c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the last data and sets the final buffer and size, so neither may be read before this
    // call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

// The output callback of giflib. UserData is the vector handed to EGifOpen, and any return value
// other than length would count as a failed write.
int AppendGif(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

std::vector<uint8_t> EncodeGIF()
{
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{GifByteType(i), GifByteType(255 - i), GifByteType(i / 2)};
    EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
    // giflib made its own copy of the map for the screen descriptor, so this one can go.
    GifFreeMapObject(map);
    EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
    std::vector<GifPixelType> line(kSide);
    for (int y = 0; y < kSide; ++y) {
        // As 7 is odd, the 256 pixels of a row use each palette index exactly once, and each row
        // starts 3 further on. At x = 40, y = 10 the sum is 310, which gives index 54.
        for (int x = 0; x < kSide; ++x)
            line[size_t(x)] = GifPixelType((x * 7 + y * 3) & 0xFF);
        EGifPutLine(gif, line.data(), kSide);
    }
    // Writes the trailer and frees gif, so the file in out is complete only after this.
    EGifCloseFile(gif, &error);
    return out;
}

// The decoder is a template argument, so all three must share one signature. Freeing the pixels
// falls inside the timed loop too.
template <uint32_t* (*Decode)(const uint8_t*, size_t, int*, int*)>
void RunDecode(benchmark::State& state, const std::vector<uint8_t>& file)
{
    for (auto _ : state) {
        int w = 0, h = 0;
        uint32_t* pixels = Decode(file.data(), file.size(), &w, &h);
        benchmark::DoNotOptimize(pixels);
        MM_FREE(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
}

// Drops the fifth parameter of JPEG_DecodeToRGBA so that it fits the signature RunDecode takes.
uint32_t* DecodeJPEGQuiet(const uint8_t* bytes, size_t size, int* w, int* h)
{
    return JPEG_DecodeToRGBA(bytes, size, w, h, false);
}

// Decoding a 256 x 256 image file into 32-bit pixels (sprite_add, downloaded sprites).
void BM_Image_DecodePNG(benchmark::State& state) { RunDecode<PNG_DecodeToRGBA>(state, EncodePNG()); }
void BM_Image_DecodeJPEG(benchmark::State& state) { RunDecode<DecodeJPEGQuiet>(state, EncodeJPEG()); }
void BM_Image_DecodeGIF(benchmark::State& state) { RunDecode<GIF_DecodeToRGBA>(state, EncodeGIF()); }
BENCHMARK(BM_Image_DecodePNG);
BENCHMARK(BM_Image_DecodeJPEG);
BENCHMARK(BM_Image_DecodeGIF);

// A FreeType font over DejaVu Sans (fonts-dejavu-core), read from its folder.
CFontKZ* LoadFace(float size)
{
    static std::string saves;
    // The save folder is made once per process and reused by later calls. mkdtemp writes the final
    // name into the array itself, and if it fails /tmp is used.
    if (saves.empty()) {
        char folder[] = "/tmp/font-bench-XXXXXX";
        saves = mkdtemp(folder) != nullptr ? folder : "/tmp";
    }
    Platform_SetGameFile("/usr/share/fonts/truetype/dejavu/data.win");
    Platform_SetGameName("bench");
    Platform_SetSaveAreaRoot(saves.c_str());
    auto* font = new CFontKZ();
    if (!font->LoadFreeType("DejaVuSans.ttf", size, false, false, 32, 127, true)) {
        delete font;
        return nullptr;
    }
    // The caller owns the font and deletes it.
    return font;
}

// font_add of a face with several thousand characters and a kerning table: glyph metrics for
// every character and the kerning pairs the table lists.
void BM_Font_LoadTrueType(benchmark::State& state)
{
    for (auto _ : state) {
        CFontKZ* font = LoadFace(12.0f);
        if (font == nullptr) {
            state.SkipWithError("DejaVuSans.ttf is missing (fonts-dejavu-core)");
            return;
        }
        benchmark::DoNotOptimize(font);
        delete font;
    }
}
BENCHMARK(BM_Font_LoadTrueType)->Unit(benchmark::kMillisecond);

// Measuring a line whose glyphs are already on the page: the lookups text layout makes for every
// character it wraps, measures and draws.
void BM_Font_MeasureCachedLine(benchmark::State& state)
{
    CFontKZ* font = LoadFace(12.0f);
    if (font == nullptr) {
        state.SkipWithError("DejaVuSans.ttf is missing (fonts-dejavu-core)");
        return;
    }
    std::vector<uint32_t> line;
    for (const char* p = "The quick brown fox jumps over the lazy dog, 0123456789 times!"; *p != 0; ++p)
        line.push_back(uint32_t(uint8_t(*p)));
    line.push_back(0);
    // Measured once before the timing, so that the glyphs the line needs are already on the page
    // when the loop starts.
    benchmark::DoNotOptimize(font->GetTextWidth(line.data()));
    for (auto _ : state)
        benchmark::DoNotOptimize(font->GetTextWidth(line.data()));
    // The closing zero is not a character, so it is not counted.
    state.SetItemsProcessed(state.iterations() * int64_t(line.size() - 1));
    delete font;
}
BENCHMARK(BM_Font_MeasureCachedLine);

// Rendering glyphs into the page on demand: a page with few cells and a stream of distinct
// characters, so every lookup renders one glyph into a reassigned cell and uploads it.
void BM_Font_RenderGlyphIntoPage(benchmark::State& state)
{
    const int32_t saved = g_FontTexturePageSize;
    g_FontTexturePageSize = 128;
    CFontKZ* font = LoadFace(16.0f);
    // Restored before the null check, so the small page size does not reach later fonts even when
    // loading fails.
    g_FontTexturePageSize = saved;
    if (font == nullptr) {
        state.SkipWithError("DejaVuSans.ttf is missing (fonts-dejavu-core)");
        return;
    }
    uint32_t ch = 0x41;
    for (auto _ : state) {
        benchmark::DoNotOptimize(font->FindGlyph(ch));
        // Cycles through 527 characters, 0x41 to 0x24F. By the time one comes round again, 526
        // others have been asked for, and a page with far fewer cells has given its cell away.
        ch = ch == 0x24F ? 0x41 : ch + 1;
    }
    state.SetItemsProcessed(state.iterations());
    delete font;
}
BENCHMARK(BM_Font_RenderGlyphIntoPage);

} // namespace

namespace {

// Choosing a frame's colours for gif_add_surface: learning a 256 x 256 picture at the sample
// factor of the argument (10 is the default quality, 1 the best), then mapping every pixel.
void BM_Gif_QuantiseFrame(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = Picture();
    const int sample = int(state.range(0));
    std::vector<uint8_t> indices(pixels.size());
    for (auto _ : state) {
        // A new quantizer for each pass, so that none starts from the colours learned in the pass
        // before.
        auto quantizer = std::make_unique<CGifQuantizer>();
        quantizer->Learn(pixels.data(), int(pixels.size()), sample);
        // The sample factor applies to learning only; all 65536 pixels are mapped whatever its
        // value.
        for (size_t i = 0; i < pixels.size(); ++i)
            indices[i] = uint8_t(quantizer->Map(pixels[i]));
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pixels.size()));
}
BENCHMARK(BM_Gif_QuantiseFrame)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
