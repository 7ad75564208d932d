#pragma once
// The images built into the program, as the renderer's built-in image table: a u32 count (18),
// then per image {u32 byte size, u32 offset of its block from the table's start}, then the
// blocks. Images 0-13 are the particle shapes and 14 a white square (64 x 64 "RAW " blocks),
// 15 the debug overlay's text face (a 256 x 128 "RAW " block), 16 a soft round particle and 17
// the program's splash image (PNG files). The images are drawn by the engine itself.

#include <cstdint>

constexpr int kBuiltinImageCount = 18;

// The table, made at the first call and kept for the process.
const uint8_t* Run_BuiltinImageTable();
