/*
 * Fills, owns and draws an image record that has one of two sources: a page entry inside the
 * loaded data file, or pixels handed over at run time. Loading checks each range before reading it
 * and leaves the record cleared on failure. Run-time pixels need SetBitmap, then CreateTexture,
 * then MakePageEntry, because the page entry copies the texture number of that moment. Drawing
 * prefers the page entry and falls back to the texture, while m_ownsPageEntry decides whether the
 * entry may be deleted.
 */
#include "Background/Background_Class.h"

#include <cstring>

#include "Base/Console.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics_API/TexturesM.h"
#include "Runner/Runner_Form.h"

namespace {

// Each head size includes the one before it; this one covers the five 32-bit words at +0 to +16.
constexpr uint32_t kPlainHead = 20;     // name, three flags, page entry
constexpr uint32_t kVersionedHead = 24; // ... and the tile-set format version
// 24 bytes, seven size words up to +52, one skipped word and an 8-byte frame length make 64, where
// the frame table begins.
constexpr uint32_t kTileSetHead = 64;   // ... and the tile-set fields
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;

// Borrows the file image for one load. U32 does no checking itself, so Has must have covered the
// range first.
struct EntryReader
{
    const uint8_t* image;
    uint32_t size;
    int32_t slot;

    // Subtracting avoids an overflow that at + bytes could have, and the first test keeps size -
    // at from wrapping. With size 100, 20 bytes at 90 fail because only 10 remain.
    bool Has(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    uint32_t U32(uint32_t at) const { return DataFile_U32(image + at); }
    bool Fail(const char* what) const
    {
        g_DebugConsole->Output("Data file is damaged: BGND entry %d: %s\n", slot, what);
        return false;
    }
};

} // namespace

// The member initialisers have already set the pointers to null and the texture to -1, so Clear
// finds nothing to free.
CBackground::CBackground() { Clear(); }

CBackground::~CBackground() { Clear(); }

void CBackground::Clear()
{
    delete m_bitmap;
    m_bitmap = nullptr;
    m_width = m_height = 0;
    m_transparent = m_smooth = m_preload = false;
    // An entry that is not owned lies inside the file image and must not be deleted. An owned one
    // is unregistered while its pointer is still valid.
    if (m_ownsPageEntry && m_pageEntry != nullptr) {
        TPageEntry_Unregister(m_pageEntry);
        delete m_pageEntry;
    }
    m_ownsPageEntry = false;
    m_pageEntry = nullptr;
    FreeTexture();
    m_tileWidth = m_tileHeight = 0;
    m_borderX = m_borderY = 0;
    m_tileColumns = 0;
    m_framesPerTile = 0;
    m_tileCount = 0;
    m_frameLength = 0;
    m_tileFrames = nullptr;
}

bool CBackground::LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, int32_t slot)
{
    Clear();
    const EntryReader r{image, imageSize, slot};
    if (!r.Has(entry, kPlainHead))
        return r.Fail("the entry lies outside the file");
    const uint32_t pageOffset = r.U32(entry + 16);
    // The page entry lies elsewhere in the file, so the check of the head does not cover it.
    if (pageOffset != 0 && !r.Has(pageOffset, sizeof(TPageEntry)))
        return r.Fail("its page entry lies outside the file");
    m_transparent = r.U32(entry + 4) != 0;
    m_smooth = r.U32(entry + 8) != 0;
    m_preload = r.U32(entry + 12) != 0;
    if (pageOffset != 0) {
        // Points into the file image without a copy. Ownership stays false from the Clear above.
        m_pageEntry = reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(image) + pageOffset);
        m_width = m_pageEntry->originalWidth;
        m_height = m_pageEntry->originalHeight;
    }
    if (!g_Version2Runtime)
        return true;
    // The flags and page entry are already set by now, so failures from here on must clear the
    // record again.
    if (!r.Has(entry, kVersionedHead)) {
        Clear();
        return r.Fail("the tile-set format version lies outside the file");
    }
    // A lower format version is still a valid background; it just has no frame table, so IsTileSet
    // answers false.
    if (r.U32(entry + 20) < 2)
        return true;
    if (!r.Has(entry, kTileSetHead)) {
        Clear();
        return r.Fail("the tile-set fields lie outside the file");
    }
    uint32_t words[7];
    for (uint32_t i = 0; i < 7; ++i)
        words[i] = r.U32(entry + 24 + 4 * i);
    static const char* const kNames[7] = {"tile width",   "tile height",     "output border x", "output border y",
                                          "tile columns", "frames per tile", "tile count"};
    // The fields are signed, so a larger value would turn negative when stored.
    for (uint32_t i = 0; i < 7; ++i)
        if (words[i] > 0x7FFFFFFFu) {
            g_DebugConsole->Output("Data file is damaged: BGND entry %d: %s %u is not a size\n", slot, kNames[i],
                                   words[i]);
            Clear();
            return false;
        }
    // Both factors are below 2^31, so neither this product nor its fourfold byte count can
    // overflow 64 bits. 100 tiles of 2 frames need 800 bytes.
    const uint64_t frameWords = uint64_t(words[6]) * uint64_t(words[5]);
    if (!r.Has(uint64_t(entry) + kTileSetHead, frameWords * 4)) {
        g_DebugConsole->Output("Data file is damaged: BGND entry %d: %u tiles of %u frames do not fit in the file\n",
                               slot, words[6], words[5]);
        Clear();
        return false;
    }
    m_tileWidth = int32_t(words[0]);
    m_tileHeight = int32_t(words[1]);
    m_borderX = int32_t(words[2]);
    m_borderY = int32_t(words[3]);
    m_tileColumns = int32_t(words[4]);
    m_framesPerTile = int32_t(words[5]);
    m_tileCount = int32_t(words[6]);
    // The low half comes first; the word at +52 is skipped.
    m_frameLength = int64_t(uint64_t(r.U32(entry + 56)) | uint64_t(r.U32(entry + 60)) << 32);
    m_tileFrames = frameWords > 0 ? reinterpret_cast<const uint32_t*>(image + entry + kTileSetHead) : nullptr;
    return true;
}

bool CBackground::SetBitmap(int32_t width, int32_t height, const uint32_t* pixels, size_t count)
{
    // The limit of 32767 is the largest int16_t, the type MakePageEntry stores sizes in. A refused
    // call leaves the old image untouched.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || pixels == nullptr ||
        count < size_t(width) * size_t(height))
        return false;
    auto* bitmap = new BackgroundBitmap;
    bitmap->width = width;
    bitmap->height = height;
    // Copied before the old bitmap is deleted, so pixels may even point into that bitmap.
    bitmap->pixels.assign(pixels, pixels + size_t(width) * size_t(height));
    if (m_ownsPageEntry && m_pageEntry != nullptr) {
        TPageEntry_Unregister(m_pageEntry);
        delete m_pageEntry;
    }
    m_ownsPageEntry = false;
    // A page entry of the file is dropped too, since drawing would otherwise prefer it to the new
    // pixels.
    m_pageEntry = nullptr;
    FreeTexture();
    delete m_bitmap;
    m_bitmap = bitmap;
    m_width = width;
    m_height = height;
    return true;
}

void CBackground::CreateTexture()
{
    FreeTexture();
    if (m_bitmap == nullptr)
        return;
    m_texture = Texture_CreateFromPixels(m_bitmap->width, m_bitmap->height, m_bitmap->pixels.data(),
                                         uint32_t(m_bitmap->pixels.size() * 4));
    // A negative id means no texture was made, so there is nothing to preload.
    if (m_preload && m_texture >= 0)
        Texture_Preload(m_texture);
}

void CBackground::MakePageEntry()
{
    if ((m_pageEntry != nullptr && !m_ownsPageEntry) || (m_pageEntry == nullptr && m_bitmap == nullptr))
        return;
    // An owned entry is rebuilt, because it still holds the texture number from when it was made.
    if (m_ownsPageEntry && m_pageEntry != nullptr) {
        TPageEntry_Unregister(m_pageEntry);
        delete m_pageEntry;
        m_pageEntry = nullptr;
        m_ownsPageEntry = false;
    }
    if (m_bitmap == nullptr)
        return;
    const auto w = int16_t(m_bitmap->width), h = int16_t(m_bitmap->height);
    m_pageEntry = new TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(uint32_t(m_texture) & 0xFFFF)};
    TPageEntry_Register(m_pageEntry);
    m_ownsPageEntry = true;
}

void CBackground::FreeTexture()
{
    if (m_texture >= 0)
        Texture_Free(m_texture);
    // Marks the texture as gone, so a repeated call does not free it twice.
    m_texture = -1;
}

int64_t CBackground::GetTexture() const
{
    return m_pageEntry != nullptr ? TPageEntry_GetHandle(m_pageEntry) : int64_t(m_texture);
}

bool CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y, float xScale,
                              float yScale, float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                              uint32_t colour4, float alpha)
{
    const float radians = angle * kDegreesToRadians;
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    if (m_pageEntry != nullptr)
        return TPageEntry_DrawGeneral(m_pageEntry, left, top, width, height, x, y, xScale, yScale, radians, colours,
                                      alpha);
    return Texture_DrawGeneral(m_texture, left, top, width, height, x, y, xScale, yScale, radians, colours, alpha);
}

bool CBackground::DrawPart(float left, float top, float width, float height, float x, float y, float xScale,
                           float yScale, uint32_t colour, float alpha)
{
    if (m_pageEntry != nullptr)
        return TPageEntry_DrawPartExt(m_pageEntry, left, top, width, height, x, y, xScale, yScale, 0.0f, colour, alpha);
    return Texture_DrawPartExt(m_texture, left, top, width, height, x, y, xScale, yScale, 0.0f, colour, alpha);
}

bool CBackground::DrawTiled(float x, float y, float xScale, float yScale, bool tileHorizontal, bool tileVertical,
                            float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                            float alpha)
{
    if (m_pageEntry != nullptr)
        return TPageEntry_DrawTiled(m_pageEntry, 0.0f, 0.0f, x, y, xScale, yScale, tileHorizontal, tileVertical, colour,
                                    alpha);
    return Texture_DrawTiled(m_texture, 0.0f, 0.0f, x, y, xScale, yScale, tileHorizontal, tileVertical, areaLeft,
                             areaTop, areaWidth, areaHeight, colour, alpha);
}

uint32_t CBackground::FrameTile(uint32_t index, int32_t frame) const
{
    if (index == 0 || m_tileFrames == nullptr || m_framesPerTile <= 0 || index >= uint32_t(m_tileCount))
        return 0;
    // The remainder keeps the sign of frame: with 4 frames per tile, frame -1 gives -1, which the
    // next step turns into 3.
    int32_t step = frame % m_framesPerTile;
    if (step < 0)
        step += m_framesPerTile;
    // Frames of one tile lie together: tile 5 at step 3 with 4 frames reads entry 23.
    return m_tileFrames[size_t(index) * size_t(m_framesPerTile) + size_t(step)];
}

bool CBackground::IsTileSet() const
{
    // A frame table exists only when tile count times frames is above 0, so those two need no test
    // here.
    return m_tileWidth > 0 && m_tileHeight > 0 && m_tileColumns > 0 && m_tileFrames != nullptr;
}
