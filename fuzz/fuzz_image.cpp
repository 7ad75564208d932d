// Image files through sprite_add: PNG (checksums repaired), JPEG and GIF, the first byte picking
// the file name's extension (so a file may also arrive under another format's name), the frame
// count and the flags; the sprite is then measured and deleted.
#include "FuzzHarness.h"

#include <cstring>

#include "support/ImageWriters.h"

using namespace fuzz;

namespace {

const char* const kNames[] = {"input.png", "input.jpg", "input.gif", "input.jpeg"};

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t choice = input.Byte();
    std::string bytes(input.Rest());
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0)
        RepairPngChecksums(bytes);
    const char* name = kNames[choice % 4];
    SaveFile(name, bytes);
    const double sprite = CallReal("sprite_add", {Text(name), Real(1 + (choice >> 2) % 4), Real((choice >> 4) & 1),
                                                  Real((choice >> 5) & 1), Real(0), Real(0)});
    if (sprite >= 0) {
        CallVoid("sprite_get_width", {Real(sprite)});
        CallVoid("sprite_get_number", {Real(sprite)});
        CallVoid("sprite_delete", {Real(sprite)});
    }
    return 0;
}

void Seeds()
{
    std::vector<uint32_t> pixels(12 * 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x030507u);
    const auto seed = [](uint8_t choice, const std::vector<uint8_t>& file) {
        Seed(std::string(1, static_cast<char>(choice)) + std::string(file.begin(), file.end()));
    };
    seed(0, WriteRGBAPNG(12, 8, pixels));
    TestPNG palette;
    palette.width = 4;
    palette.height = 2;
    palette.colourType = 3; // palette
    palette.samples = {0, 1, 2, 1, 2, 0, 1, 1};
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    palette.trns = {0, 128};
    palette.interlaced = true;
    seed(0x10, WritePNG(palette));
    seed(1, WriteJPEG(12, 8, pixels, false, 80));
    seed(3, WriteJPEG(12, 8, pixels, true, 50));
    TestGIFFrame first, second;
    first.width = second.width = 4;
    first.height = second.height = 2;
    first.raster = {0, 1, 2, 3, 3, 2, 1, 0};
    second.raster = {1, 1, 1, 1, 0, 0, 0, 0};
    second.transparent = 0;
    second.delay = 5;
    seed(2 | 4, WriteGIF(4, 2, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}, {first, second}));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"image", true, Run, Seeds};
