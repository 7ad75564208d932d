#pragma once
// Writing 32-bit images as PNG files into the save area (screen_save, surface_save and the
// sprite savers), or into memory.

#include <cstdint>
#include <vector>

// Writes width x height pixels (rows from the top, each pixel's bytes red, green, blue, alpha in
// memory order) as an 8-bit RGBA PNG. The name is mapped into the save area and missing folders
// of it are made; a name the save area refuses writes nothing. True when the whole file was
// written. Each failing stage leaves one line on the debug console. Main thread only.
bool write_png_file(const char* fileName, const uint32_t* pixels, int width, int height);

// The same image as the bytes of a PNG file in `out` (replaced). False, with `out` empty, when
// the image cannot be encoded.
bool PNG_EncodeToMemory(const uint32_t* pixels, int width, int height, std::vector<uint8_t>* out);
