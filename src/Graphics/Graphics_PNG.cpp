/*
 * Encodes 32-bit RGBA pixels as PNG through libpng, either into a file opened with the LoadSave
 * functions or into a byte vector. The file path checks its input, prepares the folder and opens
 * the file, then hands the libpng calls to a helper that owns nothing, so cleanup happens in one
 * place after it returns. The memory path uses libpng's simplified API and needs neither the
 * callbacks nor the error jumps.
 */
#include "Graphics/Graphics_PNG.h"

#include <png.h>

#include <csetjmp>

#include "Base/Console.h"
#include "Support/LoadSaveFOpen.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Support/Posix/Support_File.h"

namespace {

constexpr size_t kPathSize = 2048;

// On a short write png_error does not return: it jumps to the setjmp armed last in WriteStages,
// which ends the encoding there.
void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<LoadSave_FILE*>(png_get_io_ptr(png));
    if (LoadSave_FWrite(data, 1, length, file) != length)
        png_error(png, "write failed");
}

void FlushBytes(png_structp) {}

// The libpng stages. Only plain data lives in this frame, so libpng's error jump back into it
// skips no destructor. Returns true when the end of the image was written.
bool WriteStages(png_structp png, png_infop info, LoadSave_FILE* file, const uint32_t* pixels, int width, int height,
                 png_bytep* rows)
{
    // Each later setjmp rearms the same jump buffer, so an error lands in the block of the stage
    // that was running and the message names that stage.
    if (setjmp(png_jmpbuf(png))) {
        g_DebugConsole->Output("[write_png_file] Error during init_io\n");
        return false;
    }
    png_set_write_fn(png, file, WriteBytes, FlushBytes);

    if (setjmp(png_jmpbuf(png))) {
        g_DebugConsole->Output("[write_png_file] Error during writing header\n");
        return false;
    }
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    if (setjmp(png_jmpbuf(png))) {
        g_DebugConsole->Output("[write_png_file] Error during writing bytes");
        return false;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels);
    // The rows point straight into the caller's pixels, packed without padding: at width 100, row
    // 2 starts at byte 800.
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(bytes + size_t(y) * size_t(width) * 4);
    png_write_image(png, rows);

    if (setjmp(png_jmpbuf(png))) {
        g_DebugConsole->Output("[write_png_file] Error during end of write");
        return false;
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool write_png_file(const char* fileName, const uint32_t* pixels, int width, int height)
{
    // PNG sides are 31-bit; the row table must be allocatable.
    if (fileName == nullptr || pixels == nullptr || width <= 0 || height <= 0 || width > 0x3FFFFFFF / 4)
        return false;
    char path[kPathSize];
    if (LoadSave_MapToSaveArea(path, sizeof path, fileName) != 0 || path[0] == '\0')
        return false;
    Directory_CreateForFile(path);
    LoadSave_FILE* file = LoadSave_FOpen(fileName, "wb");
    if (file == nullptr)
        return false;

    bool written = false;
    png_bytep* rows = nullptr;
    // The version the program was built against: libpng refuses a structure asked for by
    // another major.minor version.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // The chain below stops at the first step that fails and leaves written false; info and rows
    // start null so that the cleanup can tell how far it got.
    png_infop info = nullptr;
    if (png == nullptr)
        g_DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
    else if ((info = png_create_info_struct(png)) == nullptr)
        g_DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
    else if ((rows = static_cast<png_bytep*>(MM_ALLOC(sizeof(png_bytep) * size_t(height), false))) != nullptr)
        written = WriteStages(png, info, file, pixels, width, height, rows);

    MM_FREE(rows);
    if (png != nullptr)
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    // Only a complete image replaces what the file held.
    if (!written) {
        MM_FREE(file->fileName);
        file->fileName = nullptr;
        file->write = 0;
    }
    // The close can still fail after a full encoding, so success needs both results.
    const bool closed = LoadSave_FClose(file);
    return written && closed;
}

bool PNG_EncodeToMemory(const uint32_t* pixels, int width, int height, std::vector<uint8_t>* out)
{
    out->clear();
    if (pixels == nullptr || width <= 0 || height <= 0 || width > 0x3FFFFFFF / 4)
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this call just measures, storing the byte count needed in size; a row
    // stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) || size == 0) {
        png_image_free(&image);
        return false;
    }
    out->resize(size);
    if (!png_image_write_to_memory(&image, out->data(), &size, 0, pixels, 0, nullptr)) {
        png_image_free(&image);
        out->clear();
        return false;
    }
    // The second call stores the count really written in size, so the vector is cut to it.
    out->resize(size);
    return true;
}
