#pragma once
// Image files made at test time with the libraries themselves (libpng, libjpeg, giflib), so
// the engine's decoders are checked against independent encoders.

#include <cstdint>
#include <string>
#include <vector>

// A PNG of any colour type and depth. `samples` are the raw samples row by row: one value per
// channel (8 or 16 bits each, as `bitDepth`), or palette indices for PNG_COLOR_TYPE_PALETTE.
struct TestPNG
{
    int width = 1, height = 1;
    int colourType = 6; // PNG_COLOR_TYPE_RGB_ALPHA
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette; // r, g, b per entry
    std::vector<uint8_t> trns;    // palette alpha
};
std::vector<uint8_t> WritePNG(const TestPNG& png);
// An 8-bit RGBA PNG of 0xAABBGGRR pixels.
std::vector<uint8_t> WriteRGBAPNG(int width, int height, const std::vector<uint32_t>& pixels);

// A baseline JPEG: 3 components from 0xAABBGGRR pixels (alpha ignored) or 1 gray component.
std::vector<uint8_t> WriteJPEG(int width, int height, const std::vector<uint32_t>& pixels, bool gray, int quality);

// A GIF of one or more frames on a width x height screen.
struct TestGIFFrame
{
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> raster;
    int transparent = -1; // a graphics control block marks this index transparent
    int delay = 0;
    std::vector<uint8_t> localMap; // r, g, b per entry; empty: none
};
std::vector<uint8_t> WriteGIF(int width, int height, const std::vector<uint8_t>& globalMap,
                              const std::vector<TestGIFFrame>& frames);

// A GIF read back with giflib: the screen, each frame's delay, raster and colour map, and
// whether each frame carries the loop-for-ever application block.
struct ReadGIFResult
{
    bool ok = false;
    int width = 0, height = 0;
    struct Frame
    {
        int delay = -1;
        bool loops = false;
        std::vector<uint32_t> pixels; // 0xAABBGGRR through the frame's map
    };
    std::vector<Frame> frames;
};
ReadGIFResult ReadGIF(const std::vector<uint8_t>& bytes);

std::string AsText(const std::vector<uint8_t>& bytes);
