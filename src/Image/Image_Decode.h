#pragma once
// Decoding image files held in memory (PNG, JPEG, GIF) into 32-bit pixels: each pixel's bytes
// are red, green, blue, alpha in memory order (the word 0xAABBGGRR), rows from the top, no
// padding. Every decoder answers a new block (MM_ALLOC; the caller frees it with MM_FREE) or
// null, keeps its state on its own stack frame (any number of images may be decoded one after
// another or interleaved with size queries) and never reads outside the given bytes.
//
// Main thread only where a decoder reports a run-time error (JPEG); otherwise any thread.

#include <cstddef>
#include <cstdint>
#include <string>

// Images larger than this on either side are refused (the renderer's limit is far below it).
constexpr int kImageMaxSide = 65535;
// Images of more pixels than this are refused before anything of their size is allocated: the
// largest texture a renderer here takes (16384 x 16384). A few bytes of header must not make a
// decoder ask for gigabytes.
constexpr uint64_t kImageMaxPixels = uint64_t(16384) * 16384;

// PNG of any colour type and depth (16-bit, gray, palette with or without tRNS, interlaced):
// always 4 bytes per pixel, opaque where the file has no alpha. A failure prints "Not a PNG"
// (for a wrong signature) and "ReadPNG :: a PNG error occured" on the debug console.
uint32_t* PNG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height);
// The size from the header only; false (and -1, -1) when it is not a readable PNG.
bool PNG_ReadSize(const uint8_t* bytes, size_t size, int* width, int* height);

// JPEG (gray, RGB or four-component): opaque pixels. libjpeg's errors end decoding through the
// error manager's jump; after the decoder has been destroyed, the library's message is raised
// as a run-time error (`reportErrors`), so a script sees why its image was refused.
uint32_t* JPEG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height, bool reportErrors = true);
// The same, the library's message (when there was one) going to `error` instead.
uint32_t* JPEG_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height, std::string* error);

// GIF: the first image on its logical screen; the graphics control extension's transparent
// index gives alpha 0. The colour map is the global one, else the first image's own; indices
// outside the map and screen pixels the first image does not cover are transparent black.
uint32_t* GIF_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height);

// Sniffs the bytes: FF D8 FF tries JPEG, "GIF8" tries GIF, and PNG decides otherwise. Raises
// nothing: when every decoder fails and the JPEG decoder had a message, it goes to `jpegError`
// (when given) for the caller to raise once it has let go of what it holds.
uint32_t* Image_DecodeToRGBA(const uint8_t* bytes, size_t size, int* width, int* height,
                             std::string* jpegError = nullptr);
