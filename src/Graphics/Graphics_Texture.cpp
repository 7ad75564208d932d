/*
 * Manages textures as two halves: a GRTexture that may hold CPU pixels or a compressed image, and
 * a device part that is built from it on demand. Creation links the object into a list; binding it
 * to a stage or as a render target makes the device part through GR_SetupDeviceTexture, and
 * flushing drops that part while the object stays usable. Stage bindings and a small stack of
 * render target sets are shared state here, kept in step so that a texture is not read and drawn
 * into together. Calls that change targets, free textures or read and write pixels flush the
 * vertex batch first, so queued drawing lands before the change. Device work needs
 * GR_TextureSetDevice to have been called; before that, textures exist on the CPU side alone.
 */
#include "Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "Backend/Backend_Error.h"
#include "Backend/Device/Device.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"

namespace {

CDevice* s_device = nullptr;
CDeviceContext* s_context = nullptr;
CSwapChain* s_swapChain = nullptr;
// Read when the device part of a render target is made, so a change affects targets made later and
// leaves existing ones as they are.
int s_multisample = 0;
// Kept at 1 or more. Applied as whole halvings when a PNG page is decoded for the device.
int s_globalScale = 1;

// Head of a singly linked list through GRTexture::next, newest texture first.
GRTexture* s_list = nullptr;
GRTextureLogHook s_textureLogHook = nullptr;
// Made on first use by GR_GetWhiteTexture and bound to the device wherever a stage has no texture
// of its own.
GRTexture* s_white = nullptr;
GRTexture* s_screen = nullptr;
// What each stage holds. Null stands for an empty stage, for which the device is given the white
// texture, so code comparing with this array must not expect to find white there.
GRTexture* s_stages[kGRTextureStages] = {};

// One level of the render target stack. The depth source follows the texture in colour slot 0, and
// its depth buffer is looked up in the device part when the set is applied.
struct RenderTargetSet
{
    GRTexture* colour[kGRRenderTargetSlots];
    GRTexture* depthSource;
};
// Levels 0 to s_level are in use. The entries are plain pointers without ownership, so a texture
// has to be taken out with GR_RemoveFromRenderTargets before it is freed.
RenderTargetSet s_sets[kGRRenderTargetLevels] = {};
int s_level = 0;

// Address range of the built-in image table. Image data inside it belongs to the table and must
// not be passed to MM_FREE.
const uint8_t* s_builtinTable = nullptr;
size_t s_builtinSize = 0;

constexpr uint8_t kPNGSignature[4] = {0x89, 'P', 'N', 'G'};

uint32_t ReadU32(const uint8_t* p) { return Bytes_ReadU32(p); }

bool IsRawBlock(const uint8_t* data, uint32_t size)
{
    // The header is 16 bytes: the tag, then width, height and pixel kind as 32-bit values at
    // offsets 4, 8 and 12. The size test keeps those reads inside the block.
    return data != nullptr && size >= 16 && std::memcmp(data, "RAW ", 4) == 0;
}

bool IsPNGBlock(const uint8_t* data, uint32_t size)
{
    return data != nullptr && size >= 8 && std::memcmp(data, kPNGSignature, 4) == 0;
}

int RoundUpPow2(int value, int limit)
{
    // Doubles from 1 until the value or the limit is reached: 100 with a limit of 2048 gives 128,
    // and 5000 with the same limit gives 2048, less than was asked for.
    int side = 1;
    while (side < value && side < limit)
        side <<= 1;
    return side;
}

// Expands 16-bit B5G6R5 pixels (blue in the low bits) to 32-bit 0xAABBGGRR.
void Expand565(const uint8_t* source, size_t count, uint32_t* dest)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = uint32_t(source[2 * i]) | uint32_t(source[2 * i + 1]) << 8;
        const uint32_t b5 = p & 0x1F, g6 = (p >> 5) & 0x3F, r5 = (p >> 11) & 0x1F;
        // The top bits are repeated in the low ones so the full range is reached: 31 becomes 248 |
        // 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0. A plain shift would leave white at
        // 248.
        const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
        dest[i] = 0xFF000000u | b << 16 | g << 8 | r;
    }
}

// Halves an image `times` times (2 x 2 averages), in place of `*pixels`.
void Downscale(uint32_t** pixels, int* width, int* height, int times)
{
    // Stops early at 1 x 1. For example 5 x 3 halved twice goes to 2 x 1 and then 1 x 1.
    for (int i = 0; i < times && (*width > 1 || *height > 1); ++i) {
        const int w = std::max(1, *width / 2), h = std::max(1, *height / 2);
        auto* next = static_cast<uint32_t*>(MM_ALLOC(size_t(w) * size_t(h) * 4, false));
        // Running out of memory keeps the last finished size. The pixels, width and height still
        // belong together, so the caller can go on with a larger image.
        if (next == nullptr)
            return;
        GR_BuildMipLevel(*pixels, *width, *height, next);
        MM_FREE(*pixels);
        *pixels = next;
        *width = w;
        *height = h;
    }
}

bool IsColourTarget(const GRTexture* texture, int upToLevel)
{
    // Lower levels count too, because popping the stack brings their textures back into use.
    for (int level = 0; level <= upToLevel; ++level)
        for (GRTexture* slot : s_sets[level].colour)
            if (slot == texture)
                return true;
    return false;
}

// Turns the current set into device views and binds them. It has to run after a change to the
// current level for the device to see it.
void ApplyRenderTargets()
{
    if (s_context == nullptr)
        return;
    const RenderTargetSet& set = s_sets[s_level];
    CDevTexture* views[kGRRenderTargetSlots] = {};
    bool any = false;
    for (int slot = 0; slot < kGRRenderTargetSlots; ++slot) {
        GRTexture* texture = set.colour[slot];
        if (texture == nullptr)
            continue;
        // Render targets get their device part on first use. The setting -1 asks for no mip
        // levels.
        if (texture->device == nullptr)
            GR_SetupDeviceTexture(texture, -1);
        GRDeviceTexture* part = texture->device;
        if (part == nullptr)
            continue;
        // Drawing goes to the multisampled surface, which leaves the plain texture out of date.
        // The flag makes GR_EnsureTextureReady resolve it before the texture is next bound or
        // read.
        if (part->flags & GRDev_Multisampled)
            part->flags |= GRDev_NeedsResolve;
        views[slot] = part->msaa != nullptr ? part->msaa : part->texture;
        any = true;
        // A texture cannot be shader input and render target at once, so any stage that holds it
        // is switched to white before the targets are bound.
        for (int stage = 0; stage < kGRTextureStages; ++stage)
            if (s_stages[stage] == texture) {
                s_stages[stage] = nullptr;
                GR_SetStageTextureBound(stage, false);
                GRTexture* white = GR_GetWhiteTexture();
                CDevTexture* view = white != nullptr && white->device != nullptr ? white->device->texture : nullptr;
                s_context->SetTextures(uint32_t(stage), 1, &view);
            }
    }
    CDevTexture* depth = nullptr;
    if (set.depthSource != nullptr && set.depthSource->device != nullptr)
        depth = set.depthSource->device->depth;
    // Falls back to the frame's targets when the set yields neither a colour view nor a depth
    // buffer, which includes textures whose device part could not be made.
    if (!any && depth == nullptr) {
        // No surface: the frame's own target, the screen render target with its depth buffer
        // (the back buffer before one exists).
        views[0] = GR_GetScreenTarget();
        depth = GR_GetScreenDepth();
    }
    GR_BindTargets(views, depth);
}

// Clips (x, y, w, h) to a texture of tw x th; dx, dy: where the clipped rectangle starts in
// the caller's w x h block. False when nothing is left.
bool ClipRect(int tw, int th, int* x, int* y, int* w, int* h, int* dx, int* dy)
{
    *dx = 0;
    *dy = 0;
    if (*w <= 0 || *h <= 0)
        return false;
    // 64-bit sums keep x + w from overflowing for extreme input. With a 64 wide texture, x = -10
    // and w = 30: dx becomes 10, left 0 and right 20, so 20 columns remain.
    int64_t left = *x, top = *y, right = int64_t(*x) + *w, bottom = int64_t(*y) + *h;
    if (left < 0) {
        *dx = int(-left);
        left = 0;
    }
    if (top < 0) {
        *dy = int(-top);
        top = 0;
    }
    right = std::min<int64_t>(right, tw);
    bottom = std::min<int64_t>(bottom, th);
    // The rectangle is written back on success alone, while dx and dy may already have changed
    // when false is returned.
    if (right <= left || bottom <= top)
        return false;
    *x = int(left);
    *y = int(top);
    *w = int(right - left);
    *h = int(bottom - top);
    return true;
}

void LinkTexture(GRTexture* texture)
{
    texture->next = s_list;
    s_list = texture;
}

void UnlinkTexture(GRTexture* texture)
{
    // Walks the links rather than the nodes, so removing the head needs no special case. A texture
    // that is not in the list changes nothing.
    for (GRTexture** link = &s_list; *link != nullptr; link = &(*link)->next)
        if (*link == texture) {
            *link = texture->next;
            return;
        }
}

// The mip-map setting the stage's sampler asks for (sampler state 9 as last applied).
int StageMipSetting(int stage) { return g_GPUState.GetAppliedSamplerState(stage, eGPUSS_MipEnable); }

} // namespace

// ---- device ----

void GR_TextureSetDevice(CDevice* device, CDeviceContext* context, CSwapChain* swapChain)
{
    // Stores the pointers and touches no texture. Device parts are destroyed through s_device, so
    // those made with an earlier device have to be released before a new one is set here.
    s_device = device;
    s_context = context;
    s_swapChain = swapChain;
}

int GR_GetMaxTextureSide()
{
    // The smaller of the device's limit and the fixed one; without a device the fixed limit stands
    // alone.
    return s_device != nullptr ? std::min(s_device->GetMaxTextureSize(), kGRMaxTextureSize) : kGRMaxTextureSize;
}

void GR_SetMultisampleLevel(int samples) { s_multisample = samples; }

// Values below 1 become 1, which means no scaling. Pages already on the device keep their size
// until they are made again.
void GR_SetTextureGlobalScale(int scale) { s_globalScale = scale >= 1 ? scale : 1; }

int GR_GetTextureGlobalScale() { return s_globalScale; }

void GR_SetScreenRenderTarget(GRTexture* texture) { s_screen = texture; }

// ---- objects ----

GRTexture* GR_CreateTexture(int width, int height, int mipLimit, uint32_t flags, int format)
{
    // The true argument asks for zeroed memory, so every field not set below starts as null or 0.
    // A width or height of 0 or less gives an object with no pixels, for which no device part is
    // made.
    auto* texture = static_cast<GRTexture*>(MM_ALLOC(sizeof(GRTexture), true));
    if (texture == nullptr)
        return nullptr;
    texture->format = format;
    texture->textureId = -1;
    if (flags & GRCreate_MipMaps)
        texture->flags |= GRTex_MipMarked;
    if (flags & GRCreate_Keep)
        texture->flags |= GRTex_Keep;
    if (width > 0 && height > 0) {
        // A render target keeps its exact size and gets no CPU pixels. That absence, with no image
        // data either, is how GR_SetupDeviceTexture recognises it.
        if (flags & GRCreate_RenderTarget) {
            texture->width = width;
            texture->height = height;
            if (flags & GRCreate_Depth)
                texture->flags |= GRTex_HasDepth;
        } else {
            const int limit = GR_GetMaxTextureSide();
            // The stored size can exceed the requested one: 100 x 60 becomes 128 x 64. Rows in the
            // pixel buffer are texture->width apart, not the requested width.
            texture->width = RoundUpPow2(width, limit);
            texture->height = RoundUpPow2(height, limit);
            texture->mipLimit = mipLimit;
            // 16 spare bytes past the end, as the pixel writers expect.
            texture->pixels = static_cast<uint32_t*>(
                MM_ALLOC(size_t(texture->width) * size_t(texture->height) * 4 + 16, true));
            if (texture->pixels == nullptr) {
                MM_FREE(texture);
                return nullptr;
            }
        }
    }
    // Linked last, so the failure paths above can free the object without unlinking it.
    LinkTexture(texture);
    return texture;
}

GRTexture* GR_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, GRTextureInfo* info)
{
    GRTexture* texture = GR_CreateTexture(width, height, 0, 0, GRFormat_RGBA8);
    if (texture == nullptr)
        return nullptr;
    GR_UploadPixels(texture, width, height, pixels);
    // Reports the rounded size, such as 128 for a requested width of 100, so that callers can work
    // out texture coordinates. The 32 is the bit count of a pixel.
    if (info != nullptr)
        *info = GRTextureInfo{texture->width, texture->height, 32, GRFormat_RGBA8};
    return texture;
}

GRTexture* GR_CreateTextureFromImageData(const uint8_t* data, uint32_t size, GRTextureInfo* info, bool scalable,
                                         bool takeOwnership)
{
    // Decodes no pixels here; it checks the block and keeps a pointer to it for
    // GR_SetupDeviceTexture. The data must therefore stay valid as long as the texture, which may
    // read it again after each flush. When null is returned, the block has not been taken over.
    GRTexture* texture = nullptr;
    int bits = 32;
    if (IsRawBlock(data, size)) {
        const uint32_t width = ReadU32(data + 4), height = ReadU32(data + 8), kind = ReadU32(data + 12);
        bits = kind == 1 ? 16 : 32;
        // Computed in 64 bits so a large width and height cannot wrap to a small number. A 4 x 4
        // image of kind 1 needs 16 + 4 * 4 * 2 = 48 bytes.
        const uint64_t need = 16 + uint64_t(width) * height * uint64_t(bits / 8);
        if (width == 0 || height == 0 || width > uint32_t(kGRMaxTextureSize) * 4 ||
            height > uint32_t(kGRMaxTextureSize) * 4 || need > size) {
            g_DebugConsole->Output("RAW image block of %u bytes does not hold a %u x %u image\n", size, width, height);
            return nullptr;
        }
        texture = static_cast<GRTexture*>(MM_ALLOC(sizeof(GRTexture), true));
        if (texture == nullptr)
            return nullptr;
        texture->format = kind == 1 ? GRFormat_B5G6R5 : GRFormat_RGBA8;
        texture->width = int(width);
        texture->height = int(height);
    } else if (IsPNGBlock(data, size)) {
        texture = static_cast<GRTexture*>(MM_ALLOC(sizeof(GRTexture), true));
        if (texture == nullptr)
            return nullptr;
        texture->format = GRFormat_RGBA8;
        // The size stays 1 x 1 when the PNG header cannot be read; the texture is still created
        // and returned.
        texture->width = 1;
        texture->height = 1;
        // An exempt page keeps its full size whatever the global scale is.
        if (!scalable)
            texture->flags |= GRTex_Exempt;
        int width = 0, height = 0;
        if (GR_ReadPNGSize(data, size, &width, &height)) {
            texture->width = width;
            texture->height = height;
        } else
            g_DebugConsole->Output("%s", "an error occured\n");
    } else
        return nullptr;
    texture->textureId = -1;
    texture->imageData = data;
    texture->imageSize = size;
    // Decides whether GR_FreeTexture also frees the image block.
    texture->ownsImageData = takeOwnership;
    LinkTexture(texture);
    if (info != nullptr)
        *info = GRTextureInfo{texture->width, texture->height, bits, texture->format};
    return texture;
}

bool GR_UploadPixels(GRTexture* texture, int width, int height, const uint32_t* pixels)
{
    // Missing or empty input counts as nothing to do, and the result is still true.
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0 || width <= 0 || height <= 0 ||
        pixels == nullptr)
        return true;
    const int W = texture->width, H = texture->height;
    if (texture->pixels != nullptr && texture->format != GRFormat_B5G6R5) {
        // The source rows are tightly packed at the given width while the buffer uses W. Input
        // larger than the texture is cut off at the right and bottom.
        const int rows = std::min(height, H), cols = std::min(width, W);
        for (int row = 0; row < rows; ++row) {
            uint32_t* dest = texture->pixels + size_t(row) * size_t(W);
            std::memcpy(dest, pixels + size_t(row) * size_t(width), size_t(cols) * 4);
            // One column of border repeats the edge so that filtering never reaches the padding.
            if (width < W)
                dest[width] = dest[width - 1];
        }
        if (height < H) {
            // Repeats the last image row below the image, and the corner pixel with it. For a 100
            // x 60 image in a 128 x 64 texture, row 60 copies row 59 and column 100 copies column
            // 99.
            uint32_t* border = texture->pixels + size_t(height) * size_t(W);
            std::memcpy(border, border - W, size_t(cols) * 4);
            if (width < W)
                border[width] = border[width - 1];
        }
    }
    // Without a device part nothing is lost, since GR_SetupDeviceTexture uploads the CPU pixels
    // when the part is made.
    if (texture->device != nullptr && texture->pixels != nullptr && s_context != nullptr)
        s_context->UpdateSubresource(texture->device->texture, 0, nullptr, texture->pixels, uint32_t(W) * 4);
    return true;
}

bool GR_UpdateTextureRegion(GRTexture* texture, int x, int y, int width, int height)
{
    // For callers that have changed texture->pixels themselves: this sends just the given
    // rectangle to the device.
    if (texture == nullptr || texture->pixels == nullptr)
        return false;
    // True because the change is already in the CPU buffer, and a device part made later starts
    // from that buffer.
    if (texture->device == nullptr || s_context == nullptr)
        return true;
    int dx = 0, dy = 0;
    if (!ClipRect(texture->width, texture->height, &x, &y, &width, &height, &dx, &dy))
        return true;
    const DevBox box{x, y, x + width, y + height};
    // The source pointer starts at the rectangle's corner inside the full buffer, so the row pitch
    // is that of the whole texture and not of the rectangle.
    s_context->UpdateSubresource(texture->device->texture, 0, &box,
                                 texture->pixels + size_t(y) * size_t(texture->width) + size_t(x),
                                 uint32_t(texture->width) * 4);
    return true;
}

GRTexture* GR_GetTextureList() { return s_list; }

// ---- device parts ----

namespace {

// Reads a PNG file strip by strip for the texture made from it, so that the whole decoded image
// never lies in memory beside the texture. Only what decodes to the same pixels as
// GR_DecodePNG with no conversion of colour values qualifies: 8-bit samples, not interlaced,
// in sRGB (declared so, or with no gamma given). Anything else answers false before any pixel is
// handed out, and the caller decodes the whole image instead.
class CPNGStripReader
{
public:
    // Bounds the memory used at one time: a page 2048 pixels wide needs 2048 * 4 * 64 bytes, or
    // 512 KB.
    static constexpr int kStripRows = 64;

    // Keeps a pointer to the file data and does not copy it, so the data must outlive the reader.
    CPNGStripReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    ~CPNGStripReader()
    {
        // Cleans up whatever Begin managed to create, which is why Begin and NextStrip can simply
        // return on failure.
        if (m_png != nullptr)
            png_destroy_read_struct(&m_png, m_info != nullptr ? &m_info : nullptr, nullptr);
        MM_FREE(m_strip);
    }
    // A copy would free the same libpng structures and strip twice, and libpng holds the address
    // of this object for its callbacks.
    CPNGStripReader(const CPNGStripReader&) = delete;
    CPNGStripReader& operator=(const CPNGStripReader&) = delete;

    // Reads the header and sets up the conversion to RGBA; false when the file does not qualify.
    bool Begin(int* width, int* height)
    {
        if (m_data == nullptr || m_size < 8 || png_sig_cmp(m_data, 0, 8) != 0)
            return false;
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (m_png == nullptr)
            return false;
        m_info = png_create_info_struct(m_png);
        if (m_info == nullptr)
            return false;
        // An error in a libpng call below jumps back here. The jump target is valid just until
        // this method returns, so NextStrip has to set its own.
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_set_read_fn(m_png, this, OnRead);
        png_read_info(m_png, m_info);
        const png_uint_32 w = png_get_image_width(m_png, m_info), h = png_get_image_height(m_png, m_info);
        const int depth = png_get_bit_depth(m_png, m_info), type = png_get_color_type(m_png, m_info);
        // Samples in sRGB (declared, or no gamma given) need no conversion to the sRGB output.
        png_fixed_point gamma = 0;
        // libpng gives gamma in units of 1/100000, so 45455 is 1/2.2, treated here like sRGB.
        const bool sRGB = png_get_valid(m_png, m_info, PNG_INFO_sRGB) != 0 ||
                          png_get_gAMA_fixed(m_png, m_info, &gamma) == 0 || gamma == 45455;
        // The size limit is the real texture limit, as a page read this way is not scaled down.
        // Greyscale files are among those left to GR_DecodePNG.
        if (w == 0 || h == 0 || w > png_uint_32(kGRMaxTextureSize) || h > png_uint_32(kGRMaxTextureSize) ||
            depth != 8 || png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE || !sRGB ||
            (type != PNG_COLOR_TYPE_RGBA && type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_PALETTE))
            return false;
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(m_png);
        // Every row must come out with four bytes per pixel. Transparency given in a tRNS chunk
        // becomes alpha; otherwise files without an alpha channel are filled with 0xFF, fully
        // opaque.
        if (png_get_valid(m_png, m_info, PNG_INFO_tRNS) != 0)
            png_set_tRNS_to_alpha(m_png);
        else if (type != PNG_COLOR_TYPE_RGBA)
            png_set_filler(m_png, 0xFF, PNG_FILLER_AFTER);
        // Applies the conversions requested above to the header information, so that the row size
        // checked next is that of the converted rows.
        png_read_update_info(m_png, m_info);
        // The strip buffer is sized for exactly w * 4 bytes per row; a longer row would be written
        // past its end.
        if (png_get_rowbytes(m_png, m_info) != size_t(w) * 4)
            return false;
        m_strip = static_cast<uint32_t*>(MM_ALLOC(size_t(w) * 4 * kStripRows, false));
        if (m_strip == nullptr)
            return false;
        m_width = int(w);
        m_height = int(h);
        *width = m_width;
        *height = m_height;
        return true;
    }

    // The next strip of rows (at most kStripRows), top first; null after the last row or on
    // damaged data (then Failed() is true).
    const uint32_t* NextStrip(int* firstRow, int* rows)
    {
        // After an error libpng is not called again, so repeated calls keep returning null.
        if (m_failed || m_row >= m_height)
            return nullptr;
        // The count lives in the reader, not on the stack, so nothing local is live across setjmp.
        m_stripRows = std::min(kStripRows, m_height - m_row);
        // The target set in Begin went away when that method returned, so each call sets it anew
        // before reading.
        if (setjmp(png_jmpbuf(m_png))) {
            m_failed = true;
            return nullptr;
        }
        for (int r = 0; r < m_stripRows; ++r)
            png_read_row(m_png, reinterpret_cast<png_bytep>(m_strip + size_t(r) * size_t(m_width)), nullptr);
        *firstRow = m_row;
        *rows = m_stripRows;
        // Advances once the whole strip has been read; a strip broken by an error is not handed
        // out.
        m_row += m_stripRows;
        // The next call fills the same buffer again, so the caller must be done with these rows by
        // then.
        return m_strip;
    }
    // Tells damaged data from the normal end, since NextStrip returns null for both.
    bool Failed() const { return m_failed; }
    const char* Error() const { return m_error; }

private:
    static void OnRead(png_structp png, png_bytep out, png_size_t count)
    {
        auto* self = static_cast<CPNGStripReader*>(png_get_io_ptr(png));
        // m_at stays at or below m_size, so the subtraction cannot wrap, whereas m_at + count
        // could. png_error does not return, so the copy is skipped.
        if (count > self->m_size - self->m_at)
            png_error(png, "the image data ends early");
        std::memcpy(out, self->m_data + self->m_at, count);
        self->m_at += count;
    }
    static void OnError(png_structp png, png_const_charp message)
    {
        // The pointer is set by png_set_read_fn, so an error before that call has no reader to
        // store its message in.
        auto* self = static_cast<CPNGStripReader*>(png_get_io_ptr(png));
        if (self != nullptr)
            snprintf(self->m_error, sizeof self->m_error, "%s", message);
        // libpng requires an error handler not to return. This jumps to the setjmp of the method
        // being run.
        png_longjmp(png, 1);
    }
    // Warnings are dropped and decoding goes on.
    static void OnWarning(png_structp, png_const_charp) {}

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    uint32_t* m_strip = nullptr;
    int m_width = 0, m_height = 0, m_row = 0, m_stripRows = 0;
    bool m_failed = false;
    char m_error[128] = "";
};

// A texture page straight from its PNG file in strips (see CPNGStripReader), for a page that
// needs no mip levels and no scaling. Null when the file does not qualify (nothing was made);
// *failed is set when it qualified but could not be read or made (reported here).
CDevTexture* MakeTextureFromPNGStrips(const GRTexture* texture, bool* failed, int* width, int* height)
{
    *failed = false;
    CPNGStripReader reader(texture->imageData, texture->imageSize);
    // Begin writes the size on success alone, so the caller's width and height are unchanged when
    // it has to decode the whole image instead.
    if (!reader.Begin(width, height))
        return nullptr;
    const DevTextureDesc desc{
        *width, *height, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource};
    // Created without initial pixels and with a single level; the strips fill it below.
    CDevTexture* made = s_device->CreateTexture2D(desc, nullptr);
    if (made == nullptr) {
        *failed = true;
        g_DebugConsole->Output("Texture of %d x %d could not be created: %s\n", *width, *height, Backend_GetError());
        return nullptr;
    }
    int first = 0, rows = 0;
    while (const uint32_t* strip = reader.NextStrip(&first, &rows)) {
        // The box covers full rows, first inclusive and last exclusive. A page of 150 rows arrives
        // as 0 to 64, 64 to 128 and 128 to 150.
        const DevBox box{0, first, *width, first + rows};
        s_context->UpdateSubresource(made, 0, &box, strip, uint32_t(*width) * 4);
    }
    if (reader.Failed()) {
        *failed = true;
        g_DebugConsole->Output("Texture page image could not be decoded: damaged PNG data (%s)\n", reader.Error());
        // A page damaged partway is already partly filled, so it is destroyed rather than shown
        // incomplete.
        s_device->Destroy(made);
        return nullptr;
    }
    return made;
}

} // namespace

// Builds the device part from whatever source the texture has. A mipSetting of 1 asks for mip
// levels, 2 asks for them on textures marked for it, and other values give a single level. Nothing
// is returned: on failure texture->device stays null, and callers must test it. The decoded buffer
// is temporary and has to be freed on each path out.
void GR_SetupDeviceTexture(GRTexture* texture, int mipSetting)
{
    if (texture == nullptr || s_device == nullptr || texture->device != nullptr)
        return;
    // Source of pixels: image data, else the CPU buffer, else a render target.
    uint32_t* decoded = nullptr;
    const uint32_t* pixels = nullptr;
    int width = texture->width, height = texture->height;
    bool renderTarget = false;
    if (texture->imageData != nullptr) {
        if (IsRawBlock(texture->imageData, texture->imageSize)) {
            const size_t count = size_t(width) * size_t(height);
            if (texture->format == GRFormat_B5G6R5) {
                decoded = static_cast<uint32_t*>(MM_ALLOC(count * 4, false));
                if (decoded == nullptr)
                    return;
                // The size was checked against the block when the texture was created, so all
                // count pixels after the 16-byte header are present.
                Expand565(texture->imageData + 16, count, decoded);
                pixels = decoded;
            } else {
                decoded = static_cast<uint32_t*>(MM_ALLOC(count * 4, false));
                if (decoded == nullptr)
                    return;
                std::memcpy(decoded, texture->imageData + 16, count * 4);
                pixels = decoded;
            }
        } else {
            // A page without mip levels or scaling goes straight to its texture, strip by strip.
            const bool scaled = !(texture->flags & GRTex_Exempt) && s_globalScale > 1;
            const bool mips = texture->format == GRFormat_RGBA8 &&
                              (mipSetting == 1 || (mipSetting == 2 && (texture->flags & GRTex_MipMarked)));
            // Scaling and mip building both need the complete first level in memory, so either one
            // rules out the strips.
            if (!scaled && !mips) {
                bool failed = false;
                if (CDevTexture* made = MakeTextureFromPNGStrips(texture, &failed, &width, &height)) {
                    auto* part = static_cast<GRDeviceTexture*>(MM_ALLOC(sizeof(GRDeviceTexture), true));
                    if (part == nullptr) {
                        s_device->Destroy(made);
                        return;
                    }
                    part->texture = made;
                    // Set although the page has one level, so that GR_EnsureTextureReady can
                    // rebuild it with mip levels when a later mip setting asks for them.
                    part->flags |= GRDev_MayHaveMips;
                    part->mipLevels = 1;
                    texture->device = part;
                    texture->flags |= GRTex_Made;
                    if (s_textureLogHook != nullptr)
                        s_textureLogHook(texture, true);
                    return;
                }
                // The file qualified and the failure has been reported, so decoding it again is
                // skipped. Null without failed means the file did not qualify and is decoded whole
                // below.
                if (failed)
                    return;
            }
            char error[256];
            if (!GR_DecodePNG(texture->imageData, texture->imageSize, &decoded, &width, &height, error, sizeof error)) {
                g_DebugConsole->Output("Texture page image could not be decoded: %s\n", error);
                return;
            }
            if (!(texture->flags & GRTex_Exempt) && s_globalScale > 1) {
                int times = 0;
                // Counts whole halvings, rounding the scale down to a power of two: 4 gives 2, 5
                // also gives 2, and 3 gives 1. Just the local width and height shrink; the texture
                // keeps its own.
                for (int scale = s_globalScale; scale > 1; scale >>= 1)
                    ++times;
                Downscale(&decoded, &width, &height, times);
            }
            pixels = decoded;
        }
    } else if (texture->pixels != nullptr)
        pixels = texture->pixels;
    else
        renderTarget = true;

    // Reached by a texture created without a size, which has no source and so looks like a render
    // target of 0 x 0.
    if (width <= 0 || height <= 0) {
        MM_FREE(decoded);
        return;
    }
    // Tested after scaling, so a page over the limit still works when the global scale brings it
    // under.
    if (width > kGRMaxTextureSize || height > kGRMaxTextureSize) {
        char message[256];
        snprintf(message, sizeof message,
                 "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum "
                 "allowable dimension (%d)\n",
                 texture->width, texture->height, kGRMaxTextureSize);
        if (g_GRHooks.showMessage != nullptr)
            g_GRHooks.showMessage(message);
        g_DebugConsole->Output("%s", message);
        MM_FREE(decoded);
        return;
    }

    auto* part = static_cast<GRDeviceTexture*>(MM_ALLOC(sizeof(GRDeviceTexture), true));
    if (part == nullptr) {
        MM_FREE(decoded);
        return;
    }
    // Only 32-bit pixel data gets mip-maps (16-bit pages never had them).
    if (pixels != nullptr && texture->format == GRFormat_RGBA8)
        part->flags |= GRDev_MayHaveMips;
    int levels = 1;
    if ((part->flags & GRDev_MayHaveMips) &&
        (mipSetting == 1 || (mipSetting == 2 && (texture->flags & GRTex_MipMarked))))
        levels = GR_MipLevelCount(width, height, texture->mipLimit);

    DevTextureDesc desc{width, height, levels, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Default, DevBind_ShaderResource};
    // The mask has one bit per sample count: for 4 samples bit 4 is tested. An unsupported count
    // falls back to a plain render target.
    const bool multisample = renderTarget && s_multisample > 1 &&
                             (s_device->GetSupportedSampleMask() & (1u << s_multisample)) != 0;
    if (renderTarget && !multisample)
        desc.bindFlags |= DevBind_RenderTarget;
    if (renderTarget && multisample)
        desc.bindFlags |= DevBind_RenderTarget; // resolve destination; sampled afterwards

    const DevSubresourceData initial{pixels, uint32_t(width) * 4};
    part->texture = s_device->CreateTexture2D(desc, pixels != nullptr ? &initial : nullptr);
    bool ok = part->texture != nullptr;
    if (ok && levels > 1) {
        // Each further level from the previous one, built on the CPU.
        int w = width, h = height;
        uint32_t* previous = nullptr;
        const uint32_t* source = pixels;
        // An 8 x 2 texture without a limit gets the further levels 4 x 1, 2 x 1 and 1 x 1.
        for (int level = 1; level < levels && (w > 1 || h > 1); ++level) {
            const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
            auto* next = static_cast<uint32_t*>(MM_ALLOC(size_t(nw) * size_t(nh) * 4, false));
            if (next == nullptr)
                break;
            GR_BuildMipLevel(source, w, h, next);
            s_context->UpdateSubresource(part->texture, uint32_t(level), nullptr, next, uint32_t(nw) * 4);
            // The older level can go now that the next has been built from it. For level 1
            // previous is still null, because the source is the caller's pixels, which must not be
            // freed here.
            MM_FREE(previous);
            previous = next;
            source = next;
            w = nw;
            h = nh;
        }
        MM_FREE(previous);
        part->flags |= GRDev_HasMips;
    }
    part->mipLevels = levels;
    if (ok && multisample) {
        DevTextureDesc msDesc = desc;
        msDesc.sampleCount = s_multisample;
        msDesc.bindFlags = DevBind_RenderTarget;
        // Drawing goes to this surface, and shaders read part->texture after a resolve. It is
        // therefore bound as a render target and not as a shader resource.
        part->msaa = s_device->CreateTexture2D(msDesc, nullptr);
        ok = part->msaa != nullptr;
        part->flags |= GRDev_Multisampled;
    }
    if (ok && renderTarget && (texture->flags & GRTex_HasDepth)) {
        // A depth buffer must match its colour surface in size and sample count to be bound with
        // it.
        DevTextureDesc depthDesc{width,
                                 height,
                                 1,
                                 DevFormat::D24_UNorm_S8_UInt,
                                 multisample ? s_multisample : 1,
                                 DevUsage::Default,
                                 DevBind_DepthStencil};
        part->depth = s_device->CreateTexture2D(depthDesc, nullptr);
        ok = part->depth != nullptr;
    }
    MM_FREE(decoded);
    // One failed surface undoes them all. The texture is left without a device part, so the next
    // use tries again.
    if (!ok) {
        g_DebugConsole->Output("Texture of %d x %d could not be created: %s\n", width, height, Backend_GetError());
        s_device->Destroy(part->texture);
        s_device->Destroy(part->msaa);
        s_device->Destroy(part->depth);
        MM_FREE(part);
        return;
    }
    // Attached after everything has succeeded, so other code does not meet a half-built part.
    texture->device = part;
    texture->flags |= GRTex_Made;
    if (s_textureLogHook != nullptr)
        s_textureLogHook(texture, true);
}

// Call this before using texture->device, and still test that for null afterwards. A negative
// mipSetting accepts the existing part as it is; bind says the contents are about to be read, so
// pending multisampled drawing is resolved.
void GR_EnsureTextureReady(GRTexture* texture, bool bind, int mipSetting)
{
    if (texture == nullptr)
        return;
    if (texture->device == nullptr)
        GR_SetupDeviceTexture(texture, mipSetting);
    else if (mipSetting >= 0) {
        const uint32_t flags = texture->device->flags;
        const bool may = (flags & GRDev_MayHaveMips) != 0;
        const bool want = mipSetting == 1 ? may : mipSetting == 2 ? may && (texture->flags & GRTex_MipMarked) : false;
        // Level counts are fixed at creation, so a change means making the texture again. Render
        // targets do not carry GRDev_MayHaveMips or GRDev_HasMips, so they compare equal here and
        // their contents are not thrown away.
        if (want != ((flags & GRDev_HasMips) != 0)) {
            GR_ReleaseTextureResources(texture);
            GR_SetupDeviceTexture(texture, mipSetting);
        }
    }
    // Fetched again here because the rebuild above may have replaced the part or failed to make
    // one.
    GRDeviceTexture* part = texture->device;
    if (bind && part != nullptr && (part->flags & GRDev_NeedsResolve) && s_context != nullptr) {
        s_context->ResolveSubresource(part->texture, part->msaa);
        // Later binds skip the resolve until ApplyRenderTargets marks the target as drawn into
        // again.
        part->flags &= ~GRDev_NeedsResolve;
    }
}

void GR_PrepareTexture(GRTexture* texture) { GR_EnsureTextureReady(texture, true, StageMipSetting(0)); }

// Drops the device part and keeps the CPU pixels or image data, from which it can be made again.
// What was drawn into a render target has no such source and is lost.
void GR_ReleaseTextureResources(GRTexture* texture)
{
    if (texture == nullptr || texture->device == nullptr)
        return;
    GRDeviceTexture* part = texture->device;
    if (s_device != nullptr) {
        s_device->Destroy(part->texture);
        s_device->Destroy(part->msaa);
        s_device->Destroy(part->depth);
    }
    MM_FREE(part);
    texture->device = nullptr;
    texture->flags &= ~GRTex_Made;
    if (s_textureLogHook != nullptr)
        s_textureLogHook(texture, false);
}

void GR_SetTextureLogHook(GRTextureLogHook hook) { s_textureLogHook = hook; }

void GR_FlushTexture(GRTexture* texture)
{
    if (texture == nullptr)
        return;
    // The batch may still hold vertices of this texture: they are drawn first.
    GR_FlushBatch();
    GR_RemoveFromRenderTargets(texture);
    for (int stage = 0; stage < kGRTextureStages; ++stage)
        if (s_stages[stage] == texture) {
            // GR_SetTexture returns early when the stage already holds the texture. Without this
            // reset, setting the flushed texture again would do nothing and its device part would
            // not be rebuilt.
            s_stages[stage] = nullptr;
            GR_SetStageTextureBound(stage, false);
        }
    GR_ReleaseTextureResources(texture);
}

void GR_ReleaseAllTextures(bool force)
{
    // Flushing leaves the objects in the list, so following next stays valid. Without force,
    // textures marked to be kept, such as the white one, stay on the device.
    for (GRTexture* texture = s_list; texture != nullptr; texture = texture->next)
        if (force || !(texture->flags & GRTex_Keep))
            GR_FlushTexture(texture);
}

bool GR_FreeTexture(GRTexture* texture)
{
    if (texture == nullptr)
        return true;
    // Saved levels are checked as well, since a pop would bring back a freed pointer. The screen
    // texture is exempt and is taken out of the sets below.
    if (texture != s_screen && IsColourTarget(texture, s_level)) {
        GRHook_ReportError("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return false;
    }
    GR_FlushBatch();
    GR_RemoveFromRenderTargets(texture);
    // Binds white in its place, so the device no longer refers to the texture when its part is
    // destroyed.
    for (int stage = 0; stage < kGRTextureStages; ++stage)
        if (s_stages[stage] == texture)
            GR_SetTexture(stage, nullptr);
    GR_ReleaseTextureResources(texture);
    // Data inside the built-in table was not allocated on its own, so it is left alone even if
    // ownership was claimed.
    if (texture->ownsImageData && !GR_IsInBuiltinImageTable(texture->imageData))
        MM_FREE(const_cast<uint8_t*>(texture->imageData));
    MM_FREE(texture->pixels);
    UnlinkTexture(texture);
    // Lets GR_GetWhiteTexture create a new one on the next request.
    if (texture == s_white)
        s_white = nullptr;
    if (texture == s_screen)
        s_screen = nullptr;
    MM_FREE(texture);
    return true;
}

// ---- stages ----

GRTexture* GR_GetWhiteTexture()
{
    if (s_white == nullptr) {
        uint32_t white[16 * 16];
        std::fill(std::begin(white), std::end(white), 0xFFFFFFFFu);
        // Marked to be kept, so an unforced GR_ReleaseAllTextures leaves it on the device.
        s_white = GR_CreateTexture(16, 16, 1, GRCreate_Keep, GRFormat_RGBA8);
        if (s_white != nullptr)
            GR_UploadPixels(s_white, 16, 16, white);
    }
    // Also restores the device part after a forced release, when the object still exists.
    if (s_white != nullptr && s_white->device == nullptr)
        GR_SetupDeviceTexture(s_white, -1);
    return s_white;
}

namespace {

CDevTexture* WhiteView()
{
    // Null when the white texture could not be made, for example without a device.
    GRTexture* white = GR_GetWhiteTexture();
    return white != nullptr && white->device != nullptr ? white->device->texture : nullptr;
}

} // namespace

void GR_SetTexture(int stage, GRTexture* texture)
{
    // Setting the same texture again costs nothing, but it also means s_stages must match what the
    // device really has bound.
    if (stage < 0 || stage >= kGRTextureStages || s_stages[stage] == texture)
        return;
    // A pushed target set refuses its own textures as input, and the stage keeps what it had. At
    // level 0 this test does not run.
    if (texture != nullptr && s_level > 0) {
        const RenderTargetSet& set = s_sets[s_level];
        if (texture == set.depthSource && (texture->flags & GRTex_HasDepth)) {
            g_DebugConsole->Output("%s", "Trying to set texture that is also bound as depth buffer - bailing...\n");
            return;
        }
        for (GRTexture* slot : set.colour)
            if (slot == texture) {
                g_DebugConsole->Output("%s", "Trying to set texture that is also bound as surface - bailing...\n");
                return;
            }
    }
    if (s_context == nullptr)
        return;
    CDevTexture* view = nullptr;
    if (texture != nullptr) {
        GR_EnsureTextureReady(texture, true, StageMipSetting(stage));
        if (texture->device != nullptr) {
            view = texture->device->texture;
            s_stages[stage] = texture;
        } else {
            // If the device part could not be made, the stage shows white and is recorded as
            // empty, so the next call with this texture tries again.
            view = WhiteView();
            s_stages[stage] = nullptr;
        }
    } else {
        view = WhiteView();
        s_stages[stage] = nullptr;
    }
    s_context->SetTextures(uint32_t(stage), 1, &view);
    // A texture arriving on an empty stage brings the stage's sampler up to date.
    GR_SetStageTextureBound(stage, s_stages[stage] != nullptr);
}

GRTexture* GR_GetStageTexture(int stage) { return stage >= 0 && stage < kGRTextureStages ? s_stages[stage] : nullptr; }

void GR_ResetStageBindings()
{
    // Brings record and device back together: each stage is marked empty and given white, whatever
    // was recorded before. Without a context just the record is cleared.
    CDevTexture* view = s_context != nullptr ? WhiteView() : nullptr;
    for (int stage = 0; stage < kGRTextureStages; ++stage) {
        s_stages[stage] = nullptr;
        GR_SetStageTextureBound(stage, false);
        if (s_context != nullptr)
            s_context->SetTextures(uint32_t(stage), 1, &view);
    }
}

// ---- render targets ----

bool GR_SetRenderTarget(int slot, GRTexture* texture)
{
    // Queued vertices were meant for the old targets, so they are drawn before the switch.
    GR_FlushBatch();
    if (slot < 0 || slot >= kGRRenderTargetSlots)
        return false;
    s_sets[s_level].colour[slot] = texture;
    // Slot 0 also chooses the depth buffer; the other slots leave it alone. Null clears both.
    if (slot == 0)
        s_sets[s_level].depthSource = texture;
    ApplyRenderTargets();
    return true;
}

GRTexture* GR_GetRenderTarget(int slot)
{
    return slot >= 0 && slot < kGRRenderTargetSlots ? s_sets[s_level].colour[slot] : nullptr;
}

bool GR_PushRenderTargets()
{
    // The last valid level is kGRRenderTargetLevels - 1. When the stack is full nothing changes,
    // so the caller must not pop for a failed push.
    if (s_level >= kGRRenderTargetLevels - 1)
        return false;
    ++s_level;
    // The new level starts as a copy, so the targets on the device stay right and need no new
    // binding.
    s_sets[s_level] = s_sets[s_level - 1];
    return true;
}

bool GR_PopRenderTargets()
{
    GR_FlushBatch();
    // Level 0 is not popped; at that level the call just applies the same set again and still
    // returns true.
    if (s_level > 0) {
        // GR_RemoveFromRenderTargets does not look above s_level, so a popped set must not keep
        // pointers to textures that may be freed.
        s_sets[s_level] = RenderTargetSet{};
        --s_level;
    }
    ApplyRenderTargets();
    return true;
}

int GR_GetRenderTargetLevel() { return s_level; }

void GR_RemoveFromRenderTargets(GRTexture* texture)
{
    if (texture == nullptr)
        return;
    // Edits the sets at all levels in use and binds nothing itself; the device sees the change at
    // the next ApplyRenderTargets.
    for (int level = 0; level <= s_level; ++level) {
        for (GRTexture*& slot : s_sets[level].colour)
            if (slot == texture)
                slot = nullptr;
        if (s_sets[level].depthSource == texture)
            s_sets[level].depthSource = nullptr;
    }
}

// ---- pixels ----

// Reads a rectangle of a device texture of sourceWidth x sourceHeight through a staging copy:
// a new block with zeros where the rectangle lies outside the texture; null when nothing
// overlaps or the read fails.
static uint32_t* ReadDevicePixels(CDevTexture* source, int sourceWidth, int sourceHeight, int x, int y, int width,
                                  int height)
{
    if (source == nullptr || s_device == nullptr || s_context == nullptr)
        return nullptr;
    int cx = x, cy = y, cw = width, ch = height, dx = 0, dy = 0;
    if (!ClipRect(sourceWidth, sourceHeight, &cx, &cy, &cw, &ch, &dx, &dy))
        return nullptr;
    // The staging texture has the full requested size, and the clipped part is copied to (dx, dy)
    // inside it. Asking for 30 columns from x = -10 puts 20 columns at offset 10 and leaves the
    // first 10 out.
    const DevTextureDesc desc{width, height, 1, DevFormat::R8G8B8A8_UNorm, 1, DevUsage::Staging, 0};
    CDevTexture* staging = s_device->CreateTexture2D(desc, nullptr);
    if (staging == nullptr) {
        g_DebugConsole->Output("Read-back of %d x %d pixels failed: %s\n", width, height, Backend_GetError());
        return nullptr;
    }
    const DevBox box{cx, cy, cx + cw, cy + ch};
    s_context->CopySubresourceRegion(staging, dx, dy, source, &box);
    DevMapped mapped{};
    if (!s_context->Map(staging, DevMap::Read, &mapped)) {
        g_DebugConsole->Output("Read-back of %d x %d pixels failed: %s\n", width, height, Backend_GetError());
        s_device->Destroy(staging);
        return nullptr;
    }
    // Zeroed, so pixels outside the texture read as 0. The caller owns the block and frees it with
    // MM_FREE.
    auto* result = static_cast<uint32_t*>(MM_ALLOC(size_t(width) * size_t(height) * 4, true));
    if (result != nullptr)
        for (int row = 0; row < ch; ++row)
            std::memcpy(result + size_t(dy + row) * size_t(width) + size_t(dx),
                        static_cast<const uint8_t*>(mapped.data) + size_t(dy + row) * mapped.rowPitch + size_t(dx) * 4,
                        size_t(cw) * 4);
    s_context->Unmap(staging);
    s_device->Destroy(staging);
    return result;
}

uint32_t* GR_Texture_ReadPixels(GRTexture* texture, int x, int y, int width, int height)
{
    GR_FlushBatch();
    if (texture == nullptr || s_device == nullptr || s_context == nullptr)
        return nullptr;
    int cx = x, cy = y, cw = width, ch = height, dx = 0, dy = 0;
    // Tested before the next step so that a rectangle entirely outside does not cause a device
    // part to be made.
    if (!ClipRect(texture->width, texture->height, &cx, &cy, &cw, &ch, &dx, &dy))
        return nullptr;
    // Passing bind as true resolves a multisampled target first, so the copy below sees the latest
    // drawing.
    GR_EnsureTextureReady(texture, true, -1);
    if (texture->device == nullptr)
        return nullptr;
    // Passes the unclipped rectangle, because the result must have the size the caller asked for.
    return ReadDevicePixels(texture->device->texture, texture->width, texture->height, x, y, width, height);
}

bool GR_Texture_WritePixels(const uint32_t* pixels, GRTexture* texture, int x, int y, int width, int height)
{
    GR_FlushBatch();
    if (pixels == nullptr || texture == nullptr || s_context == nullptr)
        return false;
    // ClipRect changes width in place, but the rows of the caller's block stay this far apart.
    const int fullWidth = width;
    int dx = 0, dy = 0;
    const int x0 = x, y0 = y, w0 = width, h0 = height;
    if (!ClipRect(texture->width, texture->height, &x, &y, &width, &height, &dx, &dy))
        return false;
    GR_EnsureTextureReady(texture, true, -1);
    if (texture->device == nullptr)
        return false;
    if (x == x0 && y == y0 && width == w0 && height == h0) {
        const DevBox box{x, y, x + width, y + height};
        // Nothing was clipped, so the block is tightly packed for this box and goes up in one
        // call.
        s_context->UpdateSubresource(texture->device->texture, 0, &box, pixels, uint32_t(width) * 4);
        return true;
    }
    // A clipped block skips dy rows and dx pixels of the source. With a block 8 wide placed at x =
    // -2, dx is 2 and 6 columns remain, so source row 1 starts at pixel 1 * 8 + 2 = 10.
    for (int row = 0; row < height; ++row) {
        const DevBox box{x, y + row, x + width, y + row + 1};
        s_context->UpdateSubresource(texture->device->texture, 0, &box,
                                     pixels + size_t(dy + row) * size_t(fullWidth) + size_t(dx), uint32_t(width) * 4);
    }
    return true;
}

uint32_t* GR_ReadScreenPixels(int x, int y, int width, int height)
{
    GR_FlushBatch();
    if (s_screen != nullptr)
        return GR_Texture_ReadPixels(s_screen, x, y, width, height);
    // Otherwise the renderer's own screen target, which every frame is drawn into (a
    // multisampled one cannot be copied from directly).
    CDevTexture* screen = GR_GetScreenTarget();
    if (screen == nullptr || screen->GetDesc().sampleCount > 1)
        return nullptr;
    return ReadDevicePixels(screen, screen->GetDesc().width, screen->GetDesc().height, x, y, width, height);
}

uint32_t GR_GetPixel(int x, int y)
{
    uint32_t* pixel = GR_ReadScreenPixels(x, y, 1, 1);
    // A failed read also gives 0, which cannot be told from a fully transparent black pixel.
    const uint32_t value = pixel != nullptr ? pixel[0] : 0;
    MM_FREE(pixel);
    return value;
}

// ---- images ----

bool GR_ReadPNGSize(const uint8_t* data, size_t size, int* width, int* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (data == nullptr || !png_image_begin_read_from_memory(&image, data, size))
        return false;
    // The upper bound makes the conversions to int below exact. This reads the header alone and
    // decodes no pixels.
    const bool ok = image.width > 0 && image.height > 0 && image.width <= 0x7FFFFFFF && image.height <= 0x7FFFFFFF;
    *width = int(image.width);
    *height = int(image.height);
    png_image_free(&image);
    return ok;
}

bool GR_DecodePNG(const uint8_t* data, size_t size, uint32_t** pixels, int* width, int* height, char* error,
                  size_t errorSize)
{
    *pixels = nullptr;
    // On success the caller owns *pixels and frees it with MM_FREE; on failure *pixels is null and
    // error holds the reason.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (data == nullptr || !png_image_begin_read_from_memory(&image, data, size)) {
        snprintf(error, errorSize, "not a readable PNG file (%s)", data != nullptr ? image.message : "no data");
        png_image_free(&image);
        return false;
    }
    // Allows four times the texture limit, since the caller may scale the image down before it
    // becomes a texture.
    if (image.width == 0 || image.height == 0 || image.width > uint32_t(kGRMaxTextureSize) * 4 ||
        image.height > uint32_t(kGRMaxTextureSize) * 4) {
        snprintf(error, errorSize, "PNG image of %u x %u pixels is out of range", image.width, image.height);
        png_image_free(&image);
        return false;
    }
    // Four bytes per pixel with red first, whatever the file holds, which matches the R8G8B8A8
    // device format.
    image.format = PNG_FORMAT_RGBA;
    const size_t bytes = PNG_IMAGE_SIZE(image);
    auto* buffer = static_cast<uint32_t*>(MM_ALLOC(bytes, false));
    if (buffer == nullptr) {
        snprintf(error, errorSize, "out of memory for a %u x %u PNG image", image.width, image.height);
        png_image_free(&image);
        return false;
    }
    // A row stride of 0 means tightly packed rows. On success libpng releases its own state here,
    // so no png_image_free follows.
    if (!png_image_finish_read(&image, nullptr, buffer, 0, nullptr)) {
        snprintf(error, errorSize, "damaged PNG data (%s)", image.message);
        MM_FREE(buffer);
        png_image_free(&image);
        return false;
    }
    *pixels = buffer;
    *width = int(image.width);
    *height = int(image.height);
    return true;
}

int GR_MipLevelCount(int width, int height, int limit)
{
    int levels = 1;
    // Counts halvings of the longer side down to 1: 256 x 64 gives 9 levels.
    for (int side = std::max(width, height); side > 1; side >>= 1)
        ++levels;
    // The limit counts levels beyond the first, so 3 allows 4 levels in all. A limit of 0 or less
    // means the full chain.
    if (limit > 0)
        levels = std::min(levels, limit + 1);
    return levels;
}

void GR_BuildMipLevel(const uint32_t* source, int width, int height, uint32_t* dest)
{
    // An odd last row or column is dropped: a width of 5 gives 2 pixels, made from columns 0 to 3.
    // The destination must hold nw * nh pixels.
    const int nw = std::max(1, width / 2), nh = std::max(1, height / 2);
    // Channels are summed one at a time so that a carry cannot spill into the next. Four values
    // reach at most 1020, and the division rounds down.
    auto channelSum = [](uint32_t a, uint32_t b, int shift) { return ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF); };
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            uint32_t out = 0;
            if (width > 1 && height > 1) {
                const uint32_t* top = source + size_t(2 * y) * size_t(width) + size_t(2 * x);
                const uint32_t* bottom = top + width;
                for (int shift = 0; shift < 32; shift += 8)
                    out |= ((channelSum(top[0], top[1], shift) + channelSum(bottom[0], bottom[1], shift)) / 4) << shift;
            } else {
                // One side is 1: average the two neighbours along the other side.
                const uint32_t* a = width > 1 ? source + size_t(2 * x) : source + size_t(2 * y) * size_t(width);
                // At least one side must be longer than 1, because for a 1 x 1 source this
                // neighbour lies past the end. The loops that call this stop at that size.
                const uint32_t* b = width > 1 ? a + 1 : a + width;
                for (int shift = 0; shift < 32; shift += 8)
                    out |= (channelSum(*a, *b, shift) / 2) << shift;
            }
            dest[size_t(y) * size_t(nw) + size_t(x)] = out;
        }
}

void GR_SetBuiltinImageTable(const uint8_t* table)
{
    s_builtinTable = table;
    s_builtinSize = 0;
    if (table == nullptr)
        return;
    // The table starts with the entry count, followed by 8 bytes per entry: size, then offset from
    // the start of the table.
    const uint32_t count = ReadU32(table);
    // Finds the furthest end among the header and all images, as the entries need not be in order.
    // With 2 entries the header ends at 20; an image of 100 bytes at offset 20 moves the end to
    // 120.
    size_t end = 4 + size_t(count) * 8;
    for (uint32_t i = 0; i < count; ++i)
        end = std::max(end, size_t(ReadU32(table + 8 + 8 * i)) + ReadU32(table + 4 + 8 * i));
    s_builtinSize = end;
}

bool GR_IsInBuiltinImageTable(const void* address)
{
    const auto* p = static_cast<const uint8_t*>(address);
    // The end is exclusive. Without a table the answer is false for any address.
    return s_builtinTable != nullptr && p >= s_builtinTable && p < s_builtinTable + s_builtinSize;
}

GRTexture* GR_CreateBuiltinImageTexture(int index, GRTextureInfo* info)
{
    // The negative test comes first, as the conversion to unsigned would turn -1 into a huge
    // index. On failure info is cleared, so the caller does not read old values.
    if (s_builtinTable == nullptr || index < 0 || uint32_t(index) >= ReadU32(s_builtinTable)) {
        if (info != nullptr)
            *info = GRTextureInfo{};
        return nullptr;
    }
    const uint32_t size = ReadU32(s_builtinTable + 4 + 8 * index);
    const uint32_t offset = ReadU32(s_builtinTable + 8 + 8 * index);
    // The texture points straight into the table, which must stay in place as long as the texture.
    // These pages follow the global scale.
    return GR_CreateTextureFromImageData(s_builtinTable + offset, size, info, true);
}
