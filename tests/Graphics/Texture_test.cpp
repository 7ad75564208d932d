/*
 * Checks the texture layer from pixels and image blocks down to the calls made on a recording
 * device. Creating a texture and making its device part are separate steps: the second happens on
 * GR_SetupDeviceTexture or when the texture is bound, so several failures show only then, as a
 * null device part and an empty stage. Tests that count device calls clear the record first, and
 * tests that expect messages capture standard output around the calls. Small helpers build PNG and
 * RAW blocks in memory, whole or deliberately too short.
 */
#include <unistd.h>

#include <cstring>
#include <vector>

#include "GraphicsFixture.h"
#include "Graphics/Graphics_PNG.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "support/OutputCapture.h"

namespace {

// Multiplying the index by an odd constant gives every pixel a different value, and the seed
// varies the picture. Such noise compresses badly, so a PNG cut in half loses real image data.
std::vector<uint8_t> MakePNG(int width, int height, uint32_t seed)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(i * 2654435761u) ^ seed;
    std::vector<uint8_t> png;
    EXPECT_TRUE(PNG_EncodeToMemory(pixels.data(), width, height, &png));
    return png;
}

// The block is a 16-byte header (tag, width, height, kind) followed by filler. pixelBytes is
// independent of the size words, so a caller can make a block that is too short for the size it
// claims.
std::vector<uint8_t> MakeRaw(uint32_t width, uint32_t height, uint32_t kind, size_t pixelBytes)
{
    std::vector<uint8_t> block(16 + pixelBytes, 0x5A);
    std::memcpy(block.data(), "RAW ", 4);
    std::memcpy(block.data() + 4, &width, 4);
    std::memcpy(block.data() + 8, &height, 4);
    std::memcpy(block.data() + 12, &kind, 4);
    return block;
}

using TextureTest = GraphicsTest;

} // namespace

// 100 x 60 is padded to the next powers of two, 128 x 64. With a copied border, a filtered sample
// at the image's edge blends with the edge itself and not with clear padding.
TEST_F(TextureTest, PaddedPageRepeatsTheLastColumnAndRowIntoTheBorder)
{
    std::vector<uint32_t> pixels(100 * 60);
    // Each pixel holds its own position, y in the second byte and x in the lowest, so a copy from
    // the wrong place shows. The corner (99, 59) is 0xFF003B63.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            pixels[size_t(y) * 100 + size_t(x)] = uint32_t(y) << 8 | uint32_t(x) | 0xFF000000u;
    const int id = Texture_CreateFromPixels(100, 60, pixels.data(), 100 * 60 * 4);
    ASSERT_GE(id, 0);
    GRTexture* texture = Texture_GetGPUTexture(id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 128);
    EXPECT_EQ(texture->height, 64);
    auto at = [&](int x, int y) { return texture->pixels[size_t(y) * 128 + size_t(x)]; };
    for (int y = 0; y < 60; ++y)
        EXPECT_EQ(at(100, y), at(99, y)) << "row " << y;
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(at(x, 60), at(x, 59)) << "column " << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    EXPECT_EQ(at(101, 10), 0u) << "beyond the border the padding stays clear";
    EXPECT_FLOAT_EQ(Texture_GetUExtent(id), 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(Texture_GetVExtent(id), 60.0f / 64.0f);
    // An id that is not in the table gives the full extent.
    EXPECT_FLOAT_EQ(Texture_GetUExtent(9999), 1.0f);
}

TEST_F(TextureTest, MipLevelsAverageTheirSourceBlocks)
{
    // 100 halves through 50, 25, 12, 6 and 3 to 1, seven levels. 256 x 16 would have nine, but the
    // last argument holds it to three.
    EXPECT_EQ(GR_MipLevelCount(100, 60, 0), 7);
    EXPECT_EQ(GR_MipLevelCount(1, 1, 0), 1);
    EXPECT_EQ(GR_MipLevelCount(256, 16, 2), 3);

    // 2 x 2 blocks: per channel sum / 4 rounded down.
    const uint32_t square[4] = {0x04030201u, 0x04030201u, 0x04030201u, 0x07060504u};
    uint32_t out = 0;
    GR_BuildMipLevel(square, 2, 2, &out);
    EXPECT_EQ(out, 0x04030201u) << "7/4, 11/4, 15/4, 19/4 round down";
    // One side of 1: pairs along the other side, sum / 2 rounded down.
    const uint32_t column[4] = {0x000000FFu, 0x00000000u, 0x10101010u, 0x10101011u};
    uint32_t two[2] = {};
    // The first pair gives (0xFF + 0) / 2 = 127, or 0x7F. In the second, the lowest channel gives
    // (0x10 + 0x11) / 2 = 16, or 0x10.
    GR_BuildMipLevel(column, 1, 4, two);
    EXPECT_EQ(two[0], 0x0000007Fu);
    EXPECT_EQ(two[1], 0x10101010u);

    // A texture set up with mip-maps on uploads every further level.
    std::vector<uint32_t> pixels(16 * 8, 0xFFFFFFFFu);
    GRTexture* texture = GR_CreateTextureFromPixels(pixels.data(), 16, 8, nullptr);
    m_device->ClearCalls();
    GR_SetupDeviceTexture(texture, 1);
    ASSERT_NE(texture->device, nullptr);
    EXPECT_EQ(texture->device->mipLevels, 5);
    // 16 x 8 has levels 16, 8, 4, 2 and 1 wide; the four after the first each take one update.
    EXPECT_EQ(m_device->CountCalls(DevCall::UpdateSubresource), 4u);
    // Setting 0 wants none: the part is made again without them.
    GR_EnsureTextureReady(texture, true, 0);
    EXPECT_EQ(texture->device->mipLevels, 1);
    EXPECT_FALSE(texture->device->flags & GRDev_HasMips);
}

TEST_F(TextureTest, ImageBlocksGiveTheirSizeAndFormat)
{
    const std::vector<uint8_t> png = MakePNG(40, 24, 7);
    GRTextureInfo info{};
    GRTexture* page = GR_CreateTextureFromImageData(png.data(), uint32_t(png.size()), &info, true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 24);
    EXPECT_EQ(info.format, GRFormat_RGBA8);
    EXPECT_FALSE(page->flags & GRTex_Exempt);
    GR_SetupDeviceTexture(page, -1);
    ASSERT_NE(page->device, nullptr);
    EXPECT_EQ(page->device->texture->GetDesc().width, 40);

    // Halved once per power of two of the global scale.
    GR_ReleaseTextureResources(page);
    GR_SetTextureGlobalScale(2);
    GR_SetupDeviceTexture(page, -1);
    // The scale is global, so it is put back at once, before other textures are set up.
    GR_SetTextureGlobalScale(1);
    ASSERT_NE(page->device, nullptr);
    EXPECT_EQ(page->device->texture->GetDesc().width, 20);
    EXPECT_EQ(page->device->texture->GetDesc().height, 12);

    const std::vector<uint8_t> raw16 = MakeRaw(4, 2, 1, 4 * 2 * 2);
    GRTexture* sixteen = GR_CreateTextureFromImageData(raw16.data(), uint32_t(raw16.size()), &info, true);
    ASSERT_NE(sixteen, nullptr);
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(sixteen->format, GRFormat_B5G6R5);
    GR_SetupDeviceTexture(sixteen, 1);
    ASSERT_NE(sixteen->device, nullptr);
    EXPECT_EQ(sixteen->device->mipLevels, 1) << "16-bit pages have no mip-maps";

    // Sixteen bytes are enough for a RAW header, so it is the unknown tag that gets this block
    // refused.
    EXPECT_EQ(GR_CreateTextureFromImageData(reinterpret_cast<const uint8_t*>("JUNKJUNKJUNKJUNK"), 16, &info, true),
              nullptr);
}

TEST_F(TextureTest, DamagedImagesAreRefusedWithAClearMessage)
{
    COutputCapture capture(STDOUT_FILENO);
    // A RAW block shorter than its pixels.
    const std::vector<uint8_t> raw = MakeRaw(64, 64, 0, 100);
    EXPECT_EQ(GR_CreateTextureFromImageData(raw.data(), uint32_t(raw.size()), nullptr, true), nullptr);
    // A RAW block whose size words would overflow.
    const std::vector<uint8_t> huge = MakeRaw(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 16);
    EXPECT_EQ(GR_CreateTextureFromImageData(huge.data(), uint32_t(huge.size()), nullptr, true), nullptr);

    // A PNG whose data is cut: the header still gives its size, the decode fails cleanly.
    std::vector<uint8_t> png = MakePNG(32, 32, 3);
    png.resize(png.size() / 2);
    // Creation succeeds because it needs only the header; the pixels are decoded when the texture
    // is bound below.
    const int id = Texture_CreateFromImageData(png.data(), uint32_t(png.size()), true);
    ASSERT_GE(id, 0);
    GRTexture* texture = Texture_GetGPUTexture(id);
    GR_SetTexture(0, texture);
    EXPECT_EQ(texture->device, nullptr);
    EXPECT_EQ(GR_GetStageTexture(0), nullptr) << "an undecodable page draws as white";
    // A PNG signature with garbage after it: the header cannot be read.
    std::vector<uint8_t> garbage = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    // Unlike a bad RAW block, this still gives a texture object, 1 wide.
    GRTexture* bad = GR_CreateTextureFromImageData(garbage.data(), uint32_t(garbage.size()), nullptr, true);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->width, 1);
    const std::string output = capture.Finish();
    // The texts must match the printed ones letter for letter, spelling included.
    EXPECT_NE(output.find("does not hold a 64 x 64 image"), std::string::npos) << output;
    EXPECT_NE(output.find("Texture page image could not be decoded: damaged PNG data"), std::string::npos) << output;
    EXPECT_NE(output.find("an error occured"), std::string::npos) << output;
}

TEST_F(TextureTest, OversizedTextureIsRefusedAndDrawsWhite)
{
    COutputCapture capture(STDOUT_FILENO);
    // 16385 is one more than the 16384 that Direct3D 11 allows for a side. The object is still
    // created; the refusal comes when binding tries to make its device part.
    GRTexture* texture = GR_CreateTexture(16385, 4, 0, GRCreate_RenderTarget, GRFormat_RGBA8);
    GR_SetTexture(1, texture);
    EXPECT_EQ(texture->device, nullptr);
    EXPECT_EQ(GR_GetStageTexture(1), nullptr);
    EXPECT_NE(capture.Finish().find("Attempting to create a texture of size 16385 x 4 in SetupD3DTexture"),
              std::string::npos);
}

TEST_F(TextureTest, ReadBackLeavesZerosOutsideTheTexture)
{
    GRTexture* texture = GR_CreateTexture(10, 10, 0, GRCreate_RenderTarget, GRFormat_RGBA8);
    m_device->ClearCalls();
    // The region covers texture columns -2 to 1, so the first two columns of each row read lie
    // outside. The caller owns the buffer and frees it with MM_FREE.
    uint32_t* pixels = GR_Texture_ReadPixels(texture, -2, 0, 4, 2);
    ASSERT_NE(pixels, nullptr);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(pixels[row * 4 + 0], 0u);
        EXPECT_EQ(pixels[row * 4 + 1], 0u);
    }
    MM_FREE(pixels);
    // The overlap (columns 0 and 1 of the texture) lands two columns in.
    const auto& calls = m_device->GetCalls();
    auto copy = std::find_if(calls.begin(), calls.end(),
                             [](const DevCallRecord& r) { return r.call == DevCall::CopySubresourceRegion; });
    ASSERT_NE(copy, calls.end());
    EXPECT_EQ(copy->values[0], 2);
    EXPECT_EQ(copy->values[1], 0);
    EXPECT_EQ(GR_Texture_ReadPixels(texture, 20, 20, 4, 4), nullptr) << "no overlap, nothing read";

    // Writes clipped on the left go row by row.
    m_device->ClearCalls();
    const uint32_t block[4 * 2] = {};
    EXPECT_TRUE(GR_Texture_WritePixels(block, texture, -2, 0, 4, 2));
    // Only 2 of the 4 source columns land in the texture, and each of the two rows takes its own
    // update.
    EXPECT_EQ(m_device->CountCalls(DevCall::UpdateSubresource), 2u);
}

TEST_F(TextureTest, RenderTargetSetsNestEightDeepAndRefuseBindingATarget)
{
    GRTexture* target = GR_CreateTexture(8, 8, 0, GRCreate_RenderTarget, GRFormat_RGBA8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(GR_PushRenderTargets());
    EXPECT_FALSE(GR_PushRenderTargets()) << "a ninth push";
    EXPECT_TRUE(GR_SetRenderTarget(0, target));
    EXPECT_FALSE(GR_SetRenderTarget(4, target));

    COutputCapture capture(STDOUT_FILENO);
    // A texture cannot be read while it is drawn to, so the stage is left empty and a message
    // printed.
    GR_SetTexture(0, target);
    EXPECT_EQ(GR_GetStageTexture(0), nullptr);
    EXPECT_NE(capture.Finish().find("also bound as surface - bailing"), std::string::npos);

    // Freeing is refused as long as the texture is a current target.
    EXPECT_FALSE(GR_FreeTexture(target));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Cannot free this surface - call surface_reset_target before calling surface_free\n");
    while (GR_GetRenderTargetLevel() > 0)
        GR_PopRenderTargets();
    EXPECT_TRUE(GR_PopRenderTargets()) << "a pop at level 0 re-applies level 0";
}

TEST_F(TextureTest, TextureTableReusesFreedEntries)
{
    const uint8_t alpha[4] = {0, 64, 128, 255};
    const int a = Texture_CreateFromAlpha(2, 2, alpha);
    const int b = Texture_CreateRenderTarget(16, 16, true, false, 4);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // An alpha image becomes white with the value in the top byte: 64 gives 0x40FFFFFF.
    EXPECT_EQ(Texture_GetGPUTexture(a)->pixels[1], 0x40FFFFFFu);
    EXPECT_TRUE(Texture_GetGPUTexture(b)->flags & GRTex_HasDepth);
    Texture_Free(a);
    EXPECT_FALSE(Texture_Exists(a));
    // The freed id is handed out again, so an id kept after Texture_Free may name a different
    // texture.
    EXPECT_EQ(Texture_CreateRenderTarget(4, 4, false, false, 4), a);
    EXPECT_FALSE(Texture_Exists(-1));
    EXPECT_FALSE(Texture_Exists(1000));
}
