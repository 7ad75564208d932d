#pragma once
// Vector data blocks with embedded bitmaps, made with the image libraries themselves.

#include <cstdint>
#include <vector>

#include "support/VectorBlock.h"

// The JPEG's table segments (quantisation and Huffman) as a stream of their own, and the rest
// (the frame, the scan and its data) as another, each with its start and end markers, the way
// blocks keep tables shared by their bitmaps.
void SplitJPEGTables(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* tables, std::vector<uint8_t>* image);

// The squares of the block of embedded bitmaps.
constexpr int kEmbeddedBitmaps = 5;
// A 60 x 10 block of five 10 x 10 squares 12 pixels apart, each filled with an 8 x 8 embedded
// bitmap: a JPEG (red), a JPEG using the block's tables (blue), a JPEG with a compressed alpha
// of 128 (green), a GIF (yellow) and a damaged JPEG, whose fill draws nothing.
TestVectorBlock EmbeddedBitmapBlock();
