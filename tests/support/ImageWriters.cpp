/*
 * Encodes test images into byte vectors with libpng, libjpeg and giflib, and decodes GIFs back
 * into pixels, all in memory. The PNG and GIF writers give their library a callback that appends
 * to the result vector, while the JPEG writer copies out a buffer that libjpeg allocates. Packed
 * pixels hold red in the lowest byte, in both directions. The writers index samples, pixels and
 * rasters by the given dimensions, so callers must supply at least that many entries.
 */
#include "support/ImageWriters.h"

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <jpeglib.h>

namespace {

// The io pointer is the output vector that PngStages passed to png_set_write_fn.
void PngAppend(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// There is nothing to flush in memory, but the function must exist: given a null one, libpng falls
// back to its default, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}

// libpng reports an error by jumping back to the setjmp here, which turns it into a false return.
// The caller owns the write struct and destroys it in both cases.
bool PngStages(png_structp png, png_infop info, const TestPNG& p, std::vector<std::vector<uint8_t>>& rows,
               std::vector<uint8_t>* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, PngAppend, PngFlush);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.bitDepth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and its alpha must be set before png_write_info, which writes them ahead of the
    // pixel data. PLTE counts entries, not bytes, hence the division by 3.
    if (!p.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<const png_color*>(p.palette.data()), int(p.palette.size() / 3));
    if (!p.trns.empty())
        png_set_tRNS(png, info, p.trns.data(), int(p.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // Takes all row pointers at once because an interlaced image needs several passes over the
    // rows, which this call makes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::vector<uint8_t> WritePNG(const TestPNG& p)
{
    // Gray and palette images both have one value per pixel.
    const int channels = p.colourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : p.colourType == PNG_COLOR_TYPE_RGB        ? 3
                         : p.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    const size_t perRow = size_t(p.width) * size_t(channels);
    std::vector<std::vector<uint8_t>> rows(size_t(p.height));
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t>& row = rows[size_t(y)];
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t v = p.samples[size_t(y) * perRow + i];
            // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
            if (p.bitDepth == 16) {
                row.push_back(uint8_t(v >> 8));
                row.push_back(uint8_t(v));
            } else
                row.push_back(uint8_t(v));
        }
    }
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A failed write may leave a partial file in out; clearing it makes an empty vector the sign
    // of failure.
    if (!PngStages(png, info, p, rows, &out))
        out.clear();
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> WriteRGBAPNG(int width, int height, const std::vector<uint32_t>& pixels)
{
    TestPNG p;
    p.width = width;
    p.height = height;
    // Splits each pixel from the low byte up, giving r, g, b, a: 0xFF0000FF becomes 255, 0, 0,
    // 255, an opaque red. The colour type and depth are the TestPNG defaults.
    for (uint32_t px : pixels)
        for (int c = 0; c < 4; ++c)
            p.samples.push_back(uint16_t((px >> (8 * c)) & 0xFF));
    return WritePNG(p);
}

std::vector<uint8_t> WriteJPEG(int width, int height, const std::vector<uint32_t>& pixels, bool gray, int quality)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler prints a message and exits the process on a fatal error, so there is no
    // failure result to check.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and replaces it as it grows; buffer and size are final only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set beforehand, and it resets the sampling factors and quality,
    // so both are adjusted after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // No chroma subsampling: flat colour blocks come back exactly enough to compare.
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    // Sized for three channels; a gray image uses only the first width bytes, taken from the low
    // (red) byte of each pixel.
    std::vector<uint8_t> row(size_t(width) * 3);
    while (info.next_scanline < info.image_height) {
        const size_t y = info.next_scanline;
        for (int x = 0; x < width; ++x) {
            const uint32_t px = pixels[y * size_t(width) + size_t(x)];
            if (gray)
                row[size_t(x)] = uint8_t(px);
            else
                for (int c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + size_t(c)] = uint8_t(px >> (8 * c));
        }
        JSAMPROW rows[1] = {row.data()};
        // This call advances next_scanline, which is what moves the loop on.
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    // The buffer came from malloc inside libjpeg and belongs to the caller.
    free(buffer);
    return out;
}

namespace {

// giflib compares the returned count with the length it asked for and takes a difference as a
// write error.
int GifAppend(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// Returns null for an empty list, meaning no map. giflib accepts only power-of-two sizes, so the
// count is rounded up and the spare entries are black: 5 colours (15 bytes) step through 2 and 4
// to 8 entries, the last 3 of them padding.
ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb)
{
    if (rgb.empty())
        return nullptr;
    int count = 2;
    while (count * 3 < int(rgb.size()))
        count *= 2;
    ColorMapObject* map = GifMakeMapObject(count, nullptr);
    for (int i = 0; i < count; ++i)
        map->Colors[i] = i * 3 + 2 < int(rgb.size())
                             ? GifColorType{rgb[size_t(i) * 3], rgb[size_t(i) * 3 + 1], rgb[size_t(i) * 3 + 2]}
                             : GifColorType{0, 0, 0};
    return map;
}

// Reading position for GifRead. It borrows the bytes, which must outlive the decoder; at never
// passes their size.
struct GifCursor
{
    const std::vector<uint8_t>* bytes;
    size_t at;
};

int GifRead(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* cursor = static_cast<GifCursor*>(gif->UserData);
    // Near the end fewer bytes than wanted are returned, which giflib sees as a truncated file.
    const size_t n = std::min(size_t(wanted), cursor->bytes->size() - cursor->at);
    std::memcpy(out, cursor->bytes->data() + cursor->at, n);
    cursor->at += n;
    return int(n);
}

} // namespace

std::vector<uint8_t> WriteGIF(int width, int height, const std::vector<uint8_t>& globalMap,
                              const std::vector<TestGIFFrame>& frames)
{
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifAppend, &error);
    // Selects GIF89a, the version that defines the graphics control extension written below.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(globalMap);
    EGifPutScreenDesc(gif, width, height, 8, 0, global);
    // giflib keeps its own copy of the map, so this one can be freed at once; the same holds for
    // each local map.
    GifFreeMapObject(global);
    for (const TestGIFFrame& f : frames) {
        // The control block applies to the image that follows, so it must come before the image
        // descriptor. Index 0 can be transparent, hence >= 0. A frame with neither setting gets no
        // block.
        if (f.transparent >= 0 || f.delay > 0) {
            GraphicsControlBlock gcb{};
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparent >= 0 ? f.transparent : NO_TRANSPARENT_COLOR;
            GifByteType bytes[4];
            EGifGCBToExtension(&gcb, bytes);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes);
        }
        ColorMapObject* local = MakeMap(f.localMap);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local);
        GifFreeMapObject(local);
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.raster.data() + size_t(y) * size_t(f.width)), f.width);
    }
    // Writes the GIF trailer and frees the encoder, so out is complete only after this.
    EGifCloseFile(gif, &error);
    return out;
}

// Data that cannot be opened or fully decoded gives a result with ok false and no frames.
ReadGIFResult ReadGIF(const std::vector<uint8_t>& bytes)
{
    ReadGIFResult result;
    GifCursor cursor{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, GifRead, &error);
    if (gif == nullptr)
        return result;
    if (DGifSlurp(gif) == GIF_OK) {
        result.ok = true;
        result.width = gif->SWidth;
        result.height = gif->SHeight;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            ReadGIFResult::Frame frame;
            GraphicsControlBlock gcb{};
            // Fails when the frame has no control block, which leaves delay at -1, distinct from a
            // stored delay of 0.
            if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK)
                frame.delay = gcb.DelayTime;
            for (int e = 0; e < image.ExtensionBlockCount; ++e) {
                const ExtensionBlock& block = image.ExtensionBlocks[e];
                // The loop marker is two blocks in a row: the 11-byte application name, then a
                // 3-byte continuation starting with 1. The e + 1 test keeps the lookahead inside
                // the array.
                if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                    std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount &&
                    image.ExtensionBlocks[e + 1].Function == CONTINUE_EXT_FUNC_CODE &&
                    image.ExtensionBlocks[e + 1].ByteCount == 3 && image.ExtensionBlocks[e + 1].Bytes[0] == 1)
                    frame.loops = true;
            }
            // A frame's own map takes precedence over the screen's.
            const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
            for (int p = 0; p < image.ImageDesc.Width * image.ImageDesc.Height; ++p) {
                const GifColorType& c = map->Colors[image.RasterBits[p]];
                // Alpha is 0xFF for each pixel, even one with the transparent index, so that index
                // shows its map colour.
                frame.pixels.push_back(0xFF000000u | uint32_t(c.Blue) << 16 | uint32_t(c.Green) << 8 | c.Red);
            }
            result.frames.push_back(std::move(frame));
        }
    }
    // Also reached after a failed decode, so the decoder is freed either way.
    DGifCloseFile(gif, &error);
    return result;
}

// Copies by range, so zero bytes in the data are kept.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
