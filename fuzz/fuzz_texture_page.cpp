// Texture pages as the data file holds them, PNG files and "RAW " blocks, made into textures and
// given their device parts (which decodes them) as stored, with mip levels and scaled down, on
// the headless run's device, inside a started game; the decoded pixels are then uploaded into a
// texture of their own, with mip levels, and updated in parts. The PNG chunk checksums are
// repaired first, so that mutated pages reach the decoder instead of failing their CRC.
#include "FuzzHarness.h"

#include <cstring>

#include "GameData/GameData_Canvas.h"
#include "Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

namespace {

// The page's pixels as the device takes them: decoded from PNG, or a 32-bit RAW block's own.
// Null for anything else (16-bit blocks are expanded by the device setup itself).
uint32_t* PagePixels(const std::string& block, const GRTextureInfo& info, int* width, int* height)
{
    uint32_t* pixels = nullptr;
    if (block.size() >= 8 && std::memcmp(block.data(), "\x89PNG", 4) == 0) {
        char error[256];
        if (!GR_DecodePNG(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &pixels, width, height, error,
                          sizeof error))
            return nullptr;
        return pixels;
    }
    if (info.bitsPerPixel != 32 || info.width <= 0 || info.height <= 0)
        return nullptr;
    *width = info.width;
    *height = info.height;
    const size_t bytes = size_t(info.width) * size_t(info.height) * 4;
    pixels = static_cast<uint32_t*>(MM_ALLOC(bytes, false));
    if (pixels != nullptr)
        std::memcpy(pixels, block.data() + 16, bytes);
    return pixels;
}

// The page in every shape the device setup makes: as stored (PNG pages strip by strip), with
// mip levels, with the marked-only mip setting, and scaled down by the global texture scale.
void MakeDeviceTextures(GRTexture* texture)
{
    GR_PrepareTexture(texture);
    GR_EnsureTextureReady(texture, true, 1);
    GR_EnsureTextureReady(texture, true, 2);
    GR_ReleaseTextureResources(texture);
    GR_SetTextureGlobalScale(2);
    GR_EnsureTextureReady(texture, true, 1);
    GR_SetTextureGlobalScale(1);
    GR_ReleaseTextureResources(texture);
}

// The decoded pixels uploaded into a texture of their own (rounded up to powers of two, with
// mip levels marked and limited by `mipLimit`), whose device part is made with mip levels and
// then updated in parts, the edges and the outside included, and read back.
void UploadPixels(const uint32_t* pixels, int width, int height, int mipLimit)
{
    GRTexture* texture = GR_CreateTexture(width, height, mipLimit, GRCreate_MipMaps, GRFormat_RGBA8);
    if (texture == nullptr)
        return;
    GR_UploadPixels(texture, width, height, pixels);
    GR_EnsureTextureReady(texture, true, 2);
    GR_UploadPixels(texture, width, height, pixels);
    GR_UpdateTextureRegion(texture, width / 4, height / 4, width / 2 + 1, height / 2 + 1);
    GR_UpdateTextureRegion(texture, -3, height - 1, width + 6, 4);
    GR_UpdateTextureRegion(texture, width, height, 2, 2);
    if (uint32_t* back = GR_Texture_ReadPixels(texture, -1, -1, width / 2 + 2, height / 2 + 2))
        MM_FREE(back);
    GR_FreeTexture(texture);
}

int Run(const uint8_t* data, size_t size)
{
    std::string block(reinterpret_cast<const char*>(data), size);
    if (block.size() >= 8 && std::memcmp(block.data(), "\x89PNG", 4) == 0)
        fuzz::RepairPngChecksums(block);
    GRTextureInfo info{};
    GRTexture* texture = GR_CreateTextureFromImageData(reinterpret_cast<const uint8_t*>(block.data()),
                                                       static_cast<uint32_t>(block.size()), &info, true);
    if (texture == nullptr)
        return 0;
    MakeDeviceTextures(texture);
    GR_FreeTexture(texture);
    int width = 0, height = 0;
    if (uint32_t* pixels = PagePixels(block, info, &width, &height)) {
        // A texture of the pixels is kept in memory beside its device part: only pages of up to
        // four million pixels, as a run over many inputs stays within its memory limit.
        if (width > 0 && height > 0 && size_t(width) * size_t(height) <= (size_t(1) << 22))
            UploadPixels(pixels, width, height, static_cast<int>(size % 4));
        MM_FREE(pixels);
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
