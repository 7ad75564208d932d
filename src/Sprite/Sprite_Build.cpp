// Sprites built and changed at run time: from image files and decoded pixels, from surface
// pixels, by merging, copying and masking other sprites, and frames read back from the GPU.

#include <algorithm>

#include "Code/Code_Error.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Image/Bitmap32.h"
#include "Image/Image_Decode.h"
#include "Platform/MemoryManager.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr int32_t kMaxSide = 32767; // page entries hold 16-bit sizes

// True for a sprite whose page entries are borrowed instead of made by MakePageEntries. CopyFrom
// shares such entries, while SetAlphaFromSprite refuses sprites that have them.
bool HasFileEntries(const CSprite& sprite) { return !sprite.m_pageEntries.empty() && !sprite.m_ownsPageEntries; }

} // namespace

// Common last step of the methods here that replace or append frames. Stored masks are dropped
// first because they describe the old pixels, then textures, page entries, bounds and masks are
// derived again from m_frameBitmaps. Size, origin, flags and m_frameCount have to be final before
// the call.
void CSprite::FinishBuild()
{
    m_storedMasks = nullptr;
    m_storedMaskCount = 0;
    m_masksPerFrame = true;
    CreateTextures();
    MakePageEntries();
    ComputeBounds();
    FreeMasks();
    BuildMasksFromAlpha();
    SyncCollisionData();
}

// Decodes to RGBA and passes the pixels to LoadFromPixels. A decoding failure returns before the
// sprite is touched. The error string is handed to the decoder alone, so a size refused by
// LoadFromPixels returns false without a text.
bool CSprite::LoadFromImageData(const uint8_t* bytes, size_t size, int32_t frames, bool precise, bool removeBackground,
                                bool smooth, int32_t originX, int32_t originY, bool keepAlpha, std::string* error)
{
    int width = 0, height = 0;
    uint32_t* pixels = Image_DecodeToRGBA(bytes, size, &width, &height, error);
    if (pixels == nullptr)
        return false;
    const bool ok = LoadFromPixels(pixels, width, height, frames, precise, removeBackground, smooth, originX, originY,
                                   keepAlpha);
    // The decoded buffer belongs to this function, so it is freed whether or not the load
    // succeeded.
    MM_FREE(pixels);
    return ok;
}

// Cuts a horizontal strip into frames of equal width and replaces the sprite's contents with them.
// Null pixels, empty sizes and too great a height are refused before anything is cleared.
bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                             bool removeBackground, bool smooth, int32_t originX, int32_t originY, bool keepAlpha)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || height > kMaxSide)
        return false;
    // The playback speed and its type are carried across the clear, so new images do not change
    // how fast the sprite animates. CreateFromBitmap does not carry them.
    const float speed = m_playbackSpeed;
    const int32_t speedType = m_playbackSpeedType;
    ClearKeepingName();
    m_playbackSpeed = speed;
    m_playbackSpeedType = speedType;
    m_transparent = removeBackground;
    m_smooth = smooth;
    // At least one pixel per frame.
    const int32_t count = std::clamp(frames, 1, width);
    // Integer division drops leftover columns at the right: a strip 100 wide with 3 frames gives
    // frames 33 wide starting at 0, 33 and 66, and column 99 is unused. Asking for 10 frames from
    // a strip 4 wide gives 4 frames of one pixel.
    const int32_t frameWidth = width / count;
    // The limit applies to one frame and not to the strip: 40000 pixels in 2 frames pass as 20000
    // each, but the same strip as a single frame is refused.
    if (frameWidth > kMaxSide)
        return false;
    // The background and smoothing flags are applied to the strip as a whole, and the frames are
    // then cut from that result.
    CBitmap32 strip(pixels, width, height, width, removeBackground, smooth, keepAlpha);
    m_width = frameWidth;
    m_height = height;
    m_frameBitmaps.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        m_frameBitmaps[size_t(i)] = CBitmap32(strip, i * frameWidth, 0, frameWidth, height).TakePixels();
    m_frameCount = count;
    m_precise = precise;
    m_originX = originX;
    m_originY = originY;
    m_bboxMode = SpriteBBox_Automatic;
    m_preload = true;
    FinishBuild();
    return true;
}

// Makes a sprite of one frame. The clear comes before the checks, so a null or wrongly sized image
// leaves a cleared sprite and not the old one.
void CSprite::CreateFromBitmap(const uint32_t* pixels, int32_t width, int32_t height, bool precise,
                               bool removeBackground, bool smooth, bool preload, int32_t originX, int32_t originY,
                               bool keepAlpha)
{
    ClearKeepingName();
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return;
    m_width = width;
    m_height = height;
    m_transparent = removeBackground;
    m_smooth = smooth;
    m_preload = preload;
    m_precise = precise;
    m_originX = originX;
    m_originY = originY;
    m_bboxMode = SpriteBBox_Automatic;
    m_frameBitmaps.push_back(CBitmap32(pixels, width, height, width, removeBackground, smooth, keepAlpha).TakePixels());
    m_frameCount = 1;
    FinishBuild();
}

// Appends one frame. The first frame sets the sprite's size and later ones are resized to it: a
// 32x16 image added to a 64x64 sprite is stretched to 64x64.
void CSprite::AddFromBitmap(const uint32_t* pixels, int32_t width, int32_t height, bool removeBackground, bool smooth,
                            bool keepAlpha)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return;
    if (m_frameCount <= 0 || m_frameBitmaps.empty()) {
        m_width = width;
        m_height = height;
    }
    CBitmap32 frame(pixels, width, height, width, removeBackground, smooth, keepAlpha);
    frame.Resize(m_width, m_height);
    m_frameBitmaps.resize(size_t(std::max(m_frameCount, 0)));
    m_frameBitmaps.push_back(frame.TakePixels());
    m_frameCount = int32_t(m_frameBitmaps.size());
    FinishBuild();
}

// Appends the source's frames, resized to this sprite's size. A destination without frames takes
// over the source's size first, so nothing is scaled in that case.
void CSprite::Merge(const CSprite& source)
{
    if (m_frameCount <= 0) {
        m_width = source.m_width;
        m_height = source.m_height;
    }
    // Frames without bitmaps mean that the pixels are not held in memory, so there is nothing to
    // append to. The source is checked for the same reason below.
    if (m_frameBitmaps.empty() && m_frameCount > 0) {
        Runtime_ReportError("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (source.m_frameBitmaps.empty() && source.m_frameCount > 0) {
        Runtime_ReportError("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    // Copies first: the source may be this sprite.
    std::vector<std::vector<uint32_t>> added;
    for (const std::vector<uint32_t>& pixels : source.m_frameBitmaps) {
        CBitmap32 frame(pixels.data(), source.m_width, source.m_height, source.m_width, false, false, true);
        frame.Resize(m_width, m_height);
        added.push_back(frame.TakePixels());
    }
    // Appending inside the loop above could reallocate the very vector it walks when a sprite is
    // merged with itself. With the copies, a sprite of 3 frames merged with itself ends with 6.
    for (std::vector<uint32_t>& frame : added)
        m_frameBitmaps.push_back(std::move(frame));
    m_frameCount = int32_t(m_frameBitmaps.size());
    FinishBuild();
}

void CSprite::CopyFrom(const CSprite& source)
{
    // Copying onto itself has to stop here, because the clear below would wipe the source before
    // it is read.
    if (source.m_kind != SpriteKind_Bitmap || &source == this)
        return;
    const float speed = m_playbackSpeed;
    const int32_t speedType = m_playbackSpeedType;
    ClearKeepingName();
    m_playbackSpeed = speed;
    m_playbackSpeedType = speedType;
    m_width = source.m_width;
    m_height = source.m_height;
    // The box is copied and not computed again, which is why this method does not end in
    // FinishBuild: a box set by hand survives the copy.
    m_bboxLeft = source.m_bboxLeft;
    m_bboxTop = source.m_bboxTop;
    m_bboxRight = source.m_bboxRight;
    m_bboxBottom = source.m_bboxBottom;
    m_transparent = source.m_transparent;
    m_smooth = source.m_smooth;
    m_preload = source.m_preload;
    m_bboxMode = source.m_bboxMode;
    m_precise = source.m_precise;
    m_originX = source.m_originX;
    m_originY = source.m_originY;
    m_frameCount = source.m_frameCount;
    m_cullRadius = source.m_cullRadius;
    // The vector holds pointers, so both sprites now refer to the same entries, and the copy must
    // not claim to own them.
    if (HasFileEntries(source)) {
        m_pageEntries = source.m_pageEntries;
        m_ownsPageEntries = false;
    }
    m_frameBitmaps = source.m_frameBitmaps;
    CreateTextures();
    // The exact opposite of the HasFileEntries test above: new entries are made only when none
    // were borrowed.
    if (source.m_pageEntries.empty() || source.m_ownsPageEntries)
        MakePageEntries();
    if (!m_frameBitmaps.empty())
        BuildMasksFromAlpha();
    else if (source.m_storedMasks != nullptr) {
        // Frames still on the file's pages keep the file's packed masks.
        m_storedMasks = source.m_storedMasks;
        m_storedMaskCount = source.m_storedMaskCount;
        m_masksPerFrame = source.m_masksPerFrame;
    }
    // A live nine-slice object wins over the stored block. Either way this sprite gets its own
    // object, so later changes to one sprite's settings do not reach the other.
    if (source.m_nineSlice != nullptr) {
        auto* data = new CNineSliceData;
        data->CopySettingsFrom(*source.m_nineSlice);
        SetNineSlice(data);
    } else if (source.m_nineSliceBlock != nullptr) {
        SetNineSlice(NineSlice_FromBlock(source.m_nineSliceBlock));
    }
    SyncCollisionData();
}

// Replaces the alpha of each frame and rebuilds textures and page entries. It does not go through
// FinishBuild, so ComputeBounds and BuildMasksFromAlpha are not run.
void CSprite::SetAlphaFromSprite(const CSprite& source)
{
    if (source.m_frameCount <= 0)
        return;
    if (HasFileEntries(*this)) {
        Runtime_ReportError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (HasFileEntries(source)) {
        Runtime_ReportError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    if (source.m_frameBitmaps.empty())
        return;
    const std::vector<std::vector<uint32_t>> masks = source.m_frameBitmaps; // the source may be this sprite
    // Masks repeat when the source has fewer frames: 5 frames with 2 masks use masks 0, 1, 0, 1,
    // 0.
    for (size_t i = 0; i < m_frameBitmaps.size(); ++i)
        Bitmap_ApplyAlphaFrom(m_frameBitmaps[i], m_width, m_height, masks[i % masks.size()], source.m_width,
                              source.m_height);
    CreateTextures();
    MakePageEntries();
}

// Fills m_frameBitmaps by reading each frame's page area back from the GPU. It stops with false at
// the first frame that cannot be read, with the earlier frames already in the list, so the result
// has to be checked.
bool CSprite::RebuildFrameBitmaps()
{
    if (m_kind != SpriteKind_Bitmap)
        return false;
    m_frameBitmaps.clear();
    for (int32_t frame = 0; frame < m_frameCount; ++frame) {
        const TPageEntry* entry = frame < int32_t(m_pageEntries.size()) ? m_pageEntries[size_t(frame)] : nullptr;
        if (entry == nullptr)
            return false;
        GRTexture* texture = Texture_GetGPUTexture(entry->texture);
        if (texture == nullptr || entry->width <= 0 || entry->height <= 0)
            return false;
        uint32_t* read = GR_Texture_ReadPixels(texture, entry->x, entry->y, entry->width, entry->height);
        if (read == nullptr)
            return false;
        // Pages stored scaled down by s hold the frame at 1/s of its size.
        const int32_t s = std::max(1, entry->targetWidth / entry->width);
        // With an entry 50 wide, a target width of 100 and an original width of 128, s is 2 and ow
        // is 64; an xOffset of 10 becomes 5. The lower limit of 1 keeps the buffer from being
        // empty.
        const int32_t ow = std::max(1, int32_t(entry->originalWidth) / s);
        const int32_t oh = std::max(1, int32_t(entry->originalHeight) / s);
        // Starts as zeros, so the margins trimmed off when the frame was packed come back fully
        // transparent.
        std::vector<uint32_t> small(size_t(ow) * size_t(oh), 0);
        const int32_t cx = entry->xOffset / s, cy = entry->yOffset / s;
        // Divided offsets and sizes are rounded down, so the area may reach past the small frame;
        // pixels outside it are skipped to stay within the buffer.
        for (int32_t y = 0; y < entry->height; ++y)
            for (int32_t x = 0; x < entry->width; ++x)
                if (cx + x >= 0 && cx + x < ow && cy + y >= 0 && cy + y < oh)
                    small[size_t(cy + y) * size_t(ow) + size_t(cx + x)] =
                        read[size_t(y) * size_t(entry->width) + size_t(x)];
        MM_FREE(read);
        CBitmap32 bitmap(small.data(), ow, oh, ow, false, false, true);
        // Brings the frame to the sprite's full size, undoing the page scale: 64 wide becomes 128
        // again in the example above.
        bitmap.Resize(m_width, m_height);
        m_frameBitmaps.push_back(bitmap.TakePixels());
    }
    return true;
}

// Copies one frame's pixels out. The list size is tested apart from m_frameCount because a sprite
// can have frames without bitmaps. On false the output is left as it was.
bool CSprite::GetFrameBitmap(int32_t frame, std::vector<uint32_t>* pixels) const
{
    if (m_kind != SpriteKind_Bitmap || frame < 0 || frame >= m_frameCount || size_t(frame) >= m_frameBitmaps.size())
        return false;
    *pixels = m_frameBitmaps[size_t(frame)];
    return true;
}
