#pragma once
// GPU texture objects: what is needed to make (and remake) a device texture -- the image data
// as it came (a "RAW " block or a PNG file, usually inside the data file), a CPU copy of the
// pixels, or nothing for render targets -- and the device part, made lazily on first bind or
// prefetch and released at any time (texture flush, device loss). Also the eight texture
// stages, the render-target sets and pixel read-back and upload.
//
// Pixels are 32-bit words 0xAABBGGRR (red in the lowest byte), rows from the top.

#include <cstddef>
#include <cstdint>

class CDevice;
class CDeviceContext;
class CSwapChain;
class CDevTexture;

// Format codes of texture objects.
enum GRTextureFormat : int
{
    GRFormat_None = 0,
    GRFormat_RGBA8 = 6, // 32-bit pixels, PNG images, render targets
    GRFormat_R16F = 9,
    GRFormat_R32F = 10,
    GRFormat_B5G6R5 = 11, // 16-bit "RAW " blocks
};

// GRTexture::flags
enum GRTextureFlags : uint32_t
{
    GRTex_Exempt = 0x2,     // not scaled by the global texture scale
    GRTex_MipMarked = 0x10, // marked for mip-maps
    GRTex_Made = 0x80,      // its device part has been made at least once
    GRTex_Keep = 0x100,     // kept when all textures are flushed (the screen target)
    GRTex_HasDepth = 0x200, // has a depth buffer
};

// Creation flags of GR_CreateTexture.
enum GRCreateFlags : uint32_t
{
    GRCreate_RenderTarget = 0x2,
    GRCreate_Depth = 0x4,
    GRCreate_MipMaps = 0x20,
    GRCreate_Keep = 0x40,
};

// GRDeviceTexture::flags
enum GRDeviceFlags : uint32_t
{
    GRDev_NeedsResolve = 0x1,
    GRDev_Multisampled = 0x2,
    GRDev_MayHaveMips = 0x4,
    GRDev_HasMips = 0x8,
};

struct GRDeviceTexture
{
    CDevTexture* texture; // sampled; also the render target unless multisampled
    CDevTexture* msaa;    // the multisampled colour target
    CDevTexture* depth;   // depth and stencil
    int mipLevels;
    uint32_t flags; // GRDeviceFlags
};

struct GRTexture
{
    int format; // GRTextureFormat
    int width;
    int height;
    int mipLimit;   // 0: no limit
    int textureId;  // owning texture-table entry, -1 none
    uint32_t flags; // GRTextureFlags
    GRDeviceTexture* device;
    uint32_t* pixels;         // CPU buffer, width x height, or null
    const uint8_t* imageData; // "RAW " block or PNG file, or null
    uint32_t imageSize;
    bool ownsImageData; // freed with the object (otherwise it lies in the data file)
    uint32_t extraWord; // a texture page's extra word from the data file
    GRTexture* next;
};

struct GRTextureInfo
{
    int width;
    int height;
    int bitsPerPixel;
    int format;
};

constexpr int kGRMaxTextureSize = 16384;
constexpr int kGRTextureStages = 8;
constexpr int kGRRenderTargetSlots = 4;
constexpr int kGRRenderTargetLevels = 9;

// ---- device ----

// Gives the module its device (null: none). Device parts of existing objects must have been
// released before the device goes (GR_ReleaseAllTextures(true)).
// GR_SetDevice hands it over together with the rest of the renderer.
void GR_TextureSetDevice(CDevice* device, CDeviceContext* context, CSwapChain* swapChain);
// The largest texture side: the device's limit, at most 16384.
int GR_GetMaxTextureSide();
// Multisample count for render targets (0 or 1: none).
void GR_SetMultisampleLevel(int samples);
// `texture_global_scale`: a power of two (1, 2, 4, 8); PNG pages are halved that often.
void GR_SetTextureGlobalScale(int scale);
int GR_GetTextureGlobalScale();
// The screen render target: never refused by GR_FreeTexture's target check; read by
// GR_ReadScreenPixels.
void GR_SetScreenRenderTarget(GRTexture* texture);

// ---- objects ----

GRTexture* GR_CreateTexture(int width, int height, int mipLimit, uint32_t flags, int format);
GRTexture* GR_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, GRTextureInfo* info);
// RAW or PNG block; null for anything else (or a damaged RAW block). The block is kept by
// reference unless `takeOwnership` (then it is freed with the object through MM_FREE).
GRTexture* GR_CreateTextureFromImageData(const uint8_t* data, uint32_t size, GRTextureInfo* info, bool scalable,
                                         bool takeOwnership = false);
bool GR_UploadPixels(GRTexture* texture, int width, int height, const uint32_t* pixels);
bool GR_UpdateTextureRegion(GRTexture* texture, int x, int y, int width, int height);
// The list of all objects, newest first.
GRTexture* GR_GetTextureList();

// Makes the device part (mip setting: -1 none, 0 off, 1 on, 2 marked only).
void GR_SetupDeviceTexture(GRTexture* texture, int mipSetting);
void GR_EnsureTextureReady(GRTexture* texture, bool bind, int mipSetting);
void GR_PrepareTexture(GRTexture* texture);
// Told when a texture gets its device part for the first time since it was made or flushed
// (unpacked) and when it loses it (flushed). None by default.
using GRTextureLogHook = void (*)(const GRTexture* texture, bool unpacked);
void GR_SetTextureLogHook(GRTextureLogHook hook);
void GR_FlushTexture(GRTexture* texture);
void GR_ReleaseAllTextures(bool force);
void GR_ReleaseTextureResources(GRTexture* texture);
// False (and nothing freed) while the texture is a colour target of a render-target set.
bool GR_FreeTexture(GRTexture* texture);

// ---- stages and render targets ----

void GR_SetTexture(int stage, GRTexture* texture);
GRTexture* GR_GetStageTexture(int stage);
void GR_ResetStageBindings();
GRTexture* GR_GetWhiteTexture();

bool GR_SetRenderTarget(int slot, GRTexture* texture);
GRTexture* GR_GetRenderTarget(int slot);
bool GR_PushRenderTargets();
bool GR_PopRenderTargets();
int GR_GetRenderTargetLevel();
void GR_RemoveFromRenderTargets(GRTexture* texture);

// ---- pixels ----

// A new block (MM_ALLOC; the caller frees it with MM_FREE) of width x height pixels holding
// the rectangle, zero where it lies outside the texture; null when nothing overlaps.
uint32_t* GR_Texture_ReadPixels(GRTexture* texture, int x, int y, int width, int height);
bool GR_Texture_WritePixels(const uint32_t* pixels, GRTexture* texture, int x, int y, int width, int height);
uint32_t* GR_ReadScreenPixels(int x, int y, int width, int height);
uint32_t GR_GetPixel(int x, int y);

// ---- images ----

// PNG decoding: 32-bit pixels (MM_ALLOC) and size; false with a message in `error`.
bool GR_DecodePNG(const uint8_t* data, size_t size, uint32_t** pixels, int* width, int* height, char* error,
                  size_t errorSize);
bool GR_ReadPNGSize(const uint8_t* data, size_t size, int* width, int* height);
// Number of mip levels of a width x height texture: 1 + halvings of the larger side, limited
// to limit + 1 when limit > 0.
int GR_MipLevelCount(int width, int height, int limit);
// The next level of a width x height level: (max(1, w / 2)) x (max(1, h / 2)) pixels.
void GR_BuildMipLevel(const uint32_t* source, int width, int height, uint32_t* dest);

// The built-in image table: u32 count, then count pairs {u32 size, u32 offset from the table}.
void GR_SetBuiltinImageTable(const uint8_t* table);
bool GR_IsInBuiltinImageTable(const void* address);
GRTexture* GR_CreateBuiltinImageTexture(int index, GRTextureInfo* info);
