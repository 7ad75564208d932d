// Texture pages as the data file holds them, PNG files and "RAW " blocks, made into textures and
// prepared for drawing (which decodes them), inside a started game. The PNG chunk checksums are
// repaired first, so that mutated pages reach the decoder instead of failing their CRC.
#include "FuzzHarness.h"

#include <cstring>

#include "GameData/GameData_Canvas.h"
#include "Graphics/Graphics_Texture.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    std::string block(reinterpret_cast<const char*>(data), size);
    if (block.size() >= 8 && std::memcmp(block.data(), "\x89PNG", 4) == 0)
        fuzz::RepairPngChecksums(block);
    GRTextureInfo info{};
    GRTexture* texture = GR_CreateTextureFromImageData(reinterpret_cast<const uint8_t*>(block.data()),
                                                       static_cast<uint32_t>(block.size()), &info, true);
    if (texture != nullptr) {
        GR_PrepareTexture(texture);
        GR_FreeTexture(texture);
    }
    return 0;
}

void Seeds()
{
    CCanvas canvas(24, 16);
    canvas.Gradient(0, 0, 24, 16, 0xFF2040FFu, 0x80FF8000u);
    canvas.Ellipse(12, 8, 6, 4, 0xFFFFFFFFu);
    const std::vector<uint8_t> png = Canvas_EncodePNG(canvas);
    fuzz::Seed(png);
    // RAW blocks: 32-bit and 16-bit pixels.
    for (uint32_t kind : {0u, 1u}) {
        const uint32_t width = 4, height = 3;
        std::vector<uint8_t> raw(16 + width * height * (kind == 1 ? 2 : 4), 0x5A);
        const uint32_t header[4] = {0x20574152u, width, height, kind};
        std::memcpy(raw.data(), header, sizeof header);
        fuzz::Seed(raw);
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"texture_page", true, Run, Seeds};
