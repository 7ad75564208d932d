/*
 * Turns PNG, JPEG and GIF files held in memory into newly allocated 32-bit RGBA blocks.
 * Image_DecodeToRGBA looks at the leading bytes, tries JPEG or GIF when they match, and goes on to
 * PNG while no pixels have come out. Each decoder first sets the size to -1, -1, tests the size
 * the file declares with SizeFits before allocating pixels, and stores the real size only when it
 * also returns a block. Each call owns its library state and releases it on success and failure
 * alike.
 */
#include "Image/Image_Decode.h"

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's header needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"

namespace {

// The sides are tested before the product, so the multiplication cannot wrap. 65535 x 4096 is
// 268431360 pixels and passes; 65535 x 4097 is 268496895, over the 268435456 limit, and fails. A
// negative int cast to uint64_t becomes huge and fails the side test.
bool SizeFits(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= uint64_t(kImageMaxSide) && height <= uint64_t(kImageMaxSide) &&
           width * height <= kImageMaxPixels;
}

// Both pointers are written without a test, so callers of the decoders must pass real addresses.
void NoSize(int* width, int* height)
{
    *width = -1;
    *height = -1;
}

// ---- PNG ----

bool HasPNGSignature(const uint8_t* bytes, size_t size)
{
    // The length test has to come before png_sig_cmp, which reads eight bytes.
    return bytes != nullptr && size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

} // namespace

bool PNG_ReadSize(const uint8_t* bytes, size_t size, int* width, int* height)
{
    NoSize(width, height);
    if (!HasPNGSignature(bytes, size))
        return false;
    // The simplified reader keeps its whole state in this image record; the library it was
    // built with supplies the version.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The width and height are meaningful only after the header has been read, so the order of the
    // two conditions matters.
    const bool ok = png_image_begin_read_from_memory(&image, bytes, size) != 0 && SizeFits(image.width, image.height);
    if (ok) {
        *width = int(image.width);
        *height = int(image.height);
    }
    png_image_free(&image);
    return ok;
}

uint32_t* PNG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height)
{
    NoSize(width, height);
    if (!HasPNGSignature(bytes, size)) {
        g_DebugConsole->Output("Not a PNG\n");
        g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    uint32_t* pixels = nullptr;
    if (png_image_begin_read_from_memory(&image, bytes, size) != 0 && SizeFits(image.width, image.height)) {
        // 8 bits per channel RGBA whatever the file holds: 16-bit channels are reduced, gray and
        // palette expanded, tRNS made into alpha, interlacing undone; no colour-space change.
        image.format = PNG_FORMAT_RGBA;
        // Set after the header read, which fills in the record's format and flags itself. Without
        // this flag, 16-bit samples in a file with no gamma information would be taken as linear
        // and come out brighter.
        image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        const size_t bytesNeeded = size_t(image.width) * size_t(image.height) * 4;
        pixels = static_cast<uint32_t*>(MM_ALLOC(bytesNeeded, false));
        // A row stride of 0 means tightly packed rows. No background colour is needed because the
        // output format keeps alpha.
        if (pixels != nullptr && png_image_finish_read(&image, nullptr, pixels, 0, nullptr) != 0) {
            *width = int(image.width);
            *height = int(image.height);
        } else {
            MM_FREE(pixels);
            pixels = nullptr;
        }
    }
    // A finished read has released libpng's state already, but a refused size or a failed
    // allocation has not. The call is harmless when nothing is left.
    png_image_free(&image);
    if (pixels == nullptr)
        g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return pixels;
}

// ---- JPEG ----

namespace {

struct JpegErrorManager
{
    // Has to stay the first member: JpegErrorExit casts libjpeg's pointer to this base back to the
    // whole structure.
    jpeg_error_mgr base;
    jmp_buf jump;
    // Starts zeroed, so it stays an empty string when decoding fails without a libjpeg error, such
    // as on a refused size.
    char message[JMSG_LENGTH_MAX];
};

// Never returns into libjpeg: the message is kept and decoding unwinds to the decoder's frame.
[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    // The jump target is valid only while JpegStages is running, so libjpeg calls that can raise
    // an error belong inside that function.
    std::longjmp(manager->jump, 1);
}

// Replaces libjpeg's default, which prints warnings to stderr.
void JpegNoOutput(j_common_ptr) {}

// Nothing to prepare: JpegStages points the source at the whole file before the header is read.
void JpegInitSource(j_decompress_ptr) {}

// The data is all there is: a request past its end ends the image with an EOI marker (libjpeg
// then warns and finishes what it has) instead of waiting for more.
boolean JpegFillInput(j_decompress_ptr info)
{
    // Static because libjpeg goes on reading from this array after the function has returned.
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEnd;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    // A skip past the end uses up what is left, and the next read then gets the end marker from
    // JpegFillInput. With 40 bytes left, a skip of 100 moves 40 and leaves 0.
    if (size_t(count) > source->bytes_in_buffer) {
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
        return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

void JpegTermSource(j_decompress_ptr) {}

// The libjpeg stages. Only plain data lives in this frame, so the error jump back into it
// skips no destructor. `pixels` is set as soon as the block exists so the caller frees it on
// a jump.
bool JpegStages(jpeg_decompress_struct* info, JpegErrorManager* errors, jpeg_source_mgr* source, const uint8_t* bytes,
                size_t size, uint32_t* volatile* pixels, int* width, int* height)
{
    // An error jump arrives here a second time. Locals changed since the first pass may be
    // indeterminate, so it returns at once and leaves the cleanup to the caller.
    if (setjmp(errors->jump) != 0)
        return false;
    // Clears the structure except for its error manager, so the source can only be attached
    // afterwards.
    jpeg_create_decompress(info);
    source->init_source = JpegInitSource;
    source->fill_input_buffer = JpegFillInput;
    source->skip_input_data = JpegSkipInput;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = JpegTermSource;
    source->next_input_byte = bytes;
    source->bytes_in_buffer = size;
    info->src = source;
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    // One- and four-component files keep libjpeg's default output space.
    if (info->num_components == 3)
        info->out_color_space = JCS_RGB;
    // The result needs no test: JpegFillInput always supplies data, so the decoder never suspends.
    jpeg_start_decompress(info);
    const int components = info->output_components;
    if (!SizeFits(info->output_width, info->output_height) || (components != 1 && components != 3 && components != 4))
        return false;
    const size_t w = info->output_width, h = info->output_height;
    *pixels = static_cast<uint32_t*>(MM_ALLOC(w * h * 4, false));
    // The row comes from libjpeg's image pool and goes away with the decompressor, so an error
    // jump needs no extra release for it.
    auto* row = static_cast<uint8_t*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, w * size_t(components)));
    if (*pixels == nullptr)
        return false;
    while (info->output_scanline < info->output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const size_t y = info->output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(info, rows, 1) != 1)
            return false;
        auto* out = reinterpret_cast<uint8_t*>(*pixels + y * w);
        // Widens each pixel to four bytes. With three components, pixel x = 1 is read from row
        // bytes 3 to 5 and written to output bytes 4 to 7.
        for (size_t x = 0; x < w; ++x, out += 4) {
            const uint8_t* in = row + x * size_t(components);
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            } else if (components == 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            } else
                std::memcpy(out, in, 4);
        }
    }
    jpeg_finish_decompress(info);
    *width = int(w);
    *height = int(h);
    return true;
}

} // namespace

// The text is raised only after the inner call has destroyed its decompressor and released its
// block. Failures without a message, such as input shorter than three bytes, are not reported.
uint32_t* JPEG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height, bool reportErrors)
{
    std::string error;
    uint32_t* pixels = JPEG_DecodeToRGBA(bytes, size, width, height, &error);
    if (pixels == nullptr && reportErrors && !error.empty())
        Runtime_ReportErrorText(error.c_str());
    return pixels;
}

uint32_t* JPEG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height, std::string* error)
{
    NoSize(width, height);
    if (bytes == nullptr || size < 3)
        return nullptr;
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    jpeg_source_mgr source{};
    // Fills in the defaults, so the two overrides must follow it. The manager must be attached
    // before the decompressor is created, since creation can already raise an error.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegErrorExit;
    errors.base.output_message = JpegNoOutput;
    // Volatile so that the value stored before an error jump is the one read and freed here.
    uint32_t* volatile pixels = nullptr;
    int w = -1, h = -1;
    const bool ok = JpegStages(&info, &errors, &source, bytes, size, &pixels, &w, &h);
    // Runs on both outcomes, after the jump buffer's frame has ended.
    jpeg_destroy_decompress(&info);
    if (ok) {
        *width = w;
        *height = h;
        return pixels;
    }
    MM_FREE(pixels);
    if (error != nullptr)
        *error = errors.message;
    return nullptr;
}

// ---- GIF ----

namespace {

struct GifCursor
{
    const uint8_t* bytes;
    size_t size;
    // Never passes size, because GifRead limits each copy to what is left; size - at therefore
    // cannot wrap.
    size_t at;
};

// Copies what is left of a request; a short read makes giflib fail the decoding.
int GifRead(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* cursor = static_cast<GifCursor*>(gif->UserData);
    if (wanted <= 0)
        return 0;
    const size_t left = cursor->size - cursor->at;
    // With 10 bytes in all and the cursor at 8, a request for 4 copies 2, and the next request
    // gets 0.
    const size_t n = size_t(wanted) < left ? size_t(wanted) : left;
    std::memcpy(out, cursor->bytes + cursor->at, n);
    cursor->at += n;
    return int(n);
}

// The first graphics control block with its transparency bit set decides. The answer -1 matches no
// pixel, since raster indices are unsigned bytes.
int TransparentIndex(const SavedImage& image)
{
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = image.ExtensionBlocks[i];
        if (block.Function == GRAPHICS_EXT_FUNC_CODE && block.ByteCount >= 4 && (block.Bytes[0] & 1) != 0)
            return block.Bytes[3];
    }
    return -1;
}

} // namespace

uint32_t* GIF_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height)
{
    NoSize(width, height);
    if (bytes == nullptr || size < 6)
        return nullptr;
    GifCursor cursor{bytes, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, GifRead, &error);
    if (gif == nullptr)
        return nullptr;
    uint32_t* pixels = nullptr;
    // The logical screen is known once the file is open: an oversized one is refused before the
    // images are read.
    if (SizeFits(uint64_t(gif->SWidth), uint64_t(gif->SHeight)) && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        const int w = gif->SWidth, h = gif->SHeight;
        const ColorMapObject* map = gif->SColorMap != nullptr ? gif->SColorMap : image.ImageDesc.ColorMap;
        const int transparent = TransparentIndex(image);
        // Pixels the loop below skips keep the block's initial value, and that is what makes them
        // transparent black.
        pixels = static_cast<uint32_t*>(MM_ALLOC(size_t(w) * size_t(h) * 4, true));
        if (pixels != nullptr && map != nullptr && image.RasterBits != nullptr) {
            // The raster covers the first image's rectangle only; it is placed where the
            // image lies on the screen and clipped to it.
            const GifImageDesc& d = image.ImageDesc;
            for (int y = 0; y < d.Height; ++y) {
                const int sy = d.Top + y;
                if (sy < 0 || sy >= h)
                    continue;
                // Raster rows are as wide as the image's rectangle, not the screen. On a screen 10
                // wide, an image with Left 8 and Width 4 fills columns 8 and 9 and drops the other
                // two.
                const GifByteType* row = image.RasterBits + size_t(y) * size_t(d.Width);
                for (int x = 0; x < d.Width; ++x) {
                    const int sx = d.Left + x;
                    if (sx < 0 || sx >= w)
                        continue;
                    const int index = row[x];
                    if (index >= map->ColorCount || index == transparent)
                        continue;
                    const GifColorType& c = map->Colors[index];
                    // Red 0x11, green 0x22 and blue 0x33 give the word 0xFF332211.
                    pixels[size_t(sy) * size_t(w) + size_t(sx)] = uint32_t(c.Red) | uint32_t(c.Green) << 8 |
                                                                  uint32_t(c.Blue) << 16 | 0xFF000000u;
                }
            }
            *width = w;
            *height = h;
        } else if (pixels != nullptr) {
            *width = w;
            *height = h;
        }
    }
    // Frees the colour map and raster used above, so it must come after the copy.
    DGifCloseFile(gif, &error);
    return pixels;
}

uint32_t* Image_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height, std::string* jpegError)
{
    NoSize(width, height);
    if (bytes == nullptr)
        return nullptr;
    uint32_t* pixels = nullptr;
    std::string error;
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        pixels = JPEG_DecodeToRGBA(bytes, size, width, height, &error);
    if (pixels == nullptr && size >= 4 && std::memcmp(bytes, "GIF8", 4) == 0)
        pixels = GIF_DecodeToRGBA(bytes, size, width, height);
    if (pixels == nullptr)
        pixels = PNG_DecodeToRGBA(bytes, size, width, height);
    // Left untouched on success. When everything fails it is overwritten even if there was no JPEG
    // message, and is then empty.
    if (pixels == nullptr && jpegError != nullptr)
        *jpegError = error;
    return pixels;
}
