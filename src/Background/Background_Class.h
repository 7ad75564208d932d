#pragma once
// One background asset: an image of the data file's BGND chunk, drawn whole, in parts or tiled,
// and in a version-2 game also a tile set (tile size, borders, columns and the per-tile animation
// frames that room tilemaps use).
//
// BGND entry (little-endian; file offsets from the start of the file, 0 = none):
//   +0 name, +4 transparent, +8 smooth, +12 preload, +16 page entry, +20 tile-set format version;
//   in a version-2 runtime with format version 2 or more: +24 tile width, +28 tile height,
//   +32 output border x, +36 output border y, +40 tile columns, +44 frames per tile, +48 tile
//   count, +52 (unused), +56 frame length in microseconds (i64), +64 the frame table of
//   tile count x frames per tile u32 entries (entry t x frames per tile + f: the image tile shown
//   for tile t at frame f, 0 showing nothing).
//
// The page entry and the frame table stay inside the loaded file, which must outlive the record.
// Every place an entry names is checked against the file; a damaged entry is refused with a
// message naming the slot and the fault.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TPageEntry;

// The pixels of a background built at run time (32-bit 0xAABBGGRR, row by row).
struct BackgroundBitmap
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

class CBackground
{
public:
    CBackground();
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Frees the bitmap, an owned page entry and the texture; every field back to 0 / none.
    void Clear();
    // Fills the record from the BGND entry at file offset `entry` of slot `slot`. False (with a
    // message, record cleared) for a damaged entry.
    bool LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, int32_t slot);
    // Gives the background run-time pixels (replacing any image); the texture and page entry
    // follow at CreateTexture and MakePageEntry. False for a size that is not positive or pixels
    // that do not cover it.
    bool SetBitmap(int32_t width, int32_t height, const uint32_t* pixels, size_t count);

    // A texture from the bitmap (-1 without one), preloaded when asked for.
    void CreateTexture();
    // An owned whole-image page entry over the bitmap's texture; nothing for a background that
    // draws from a page entry of the data file or has no image at all.
    void MakePageEntry();
    void FreeTexture();

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The page entry's handle, or the texture id when there is none.
    int64_t GetTexture() const;
    TPageEntry* GetPageEntry() const { return m_pageEntry; }
    int32_t GetTextureId() const { return m_texture; }
    const BackgroundBitmap* GetBitmap() const { return m_bitmap; }

    // ---- drawing (false when the image has no texture) ----
    // Angle in degrees.
    bool DrawGeneral(float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                     float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4, float alpha);
    bool DrawPart(float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                  uint32_t colour, float alpha);
    // The area is the part of the room to cover (used when the image is a texture of its own).
    bool DrawTiled(float x, float y, float xScale, float yScale, bool tileHorizontal, bool tileVertical, float areaLeft,
                   float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha);

    // ---- tile set ----
    // The image tile to show for tile `index` at animation frame `frame` (wrapped into the frames
    // per tile); 0 for an index at or above the tile count, an empty index or no frame table.
    uint32_t FrameTile(uint32_t index, int32_t frame) const;
    // True when the record can draw tiles: a tile size, columns and a frame table.
    bool IsTileSet() const;

    // ---- fields ----
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_transparent = false;
    bool m_smooth = false;
    bool m_preload = false;
    int32_t m_texture = -1;
    BackgroundBitmap* m_bitmap = nullptr;
    TPageEntry* m_pageEntry = nullptr;
    bool m_ownsPageEntry = false;
    int32_t m_tileWidth = 0;
    int32_t m_tileHeight = 0;
    int32_t m_borderX = 0;
    int32_t m_borderY = 0;
    int32_t m_tileColumns = 0;
    int32_t m_framesPerTile = 0;
    int32_t m_tileCount = 0;
    int64_t m_frameLength = 0;
    const uint32_t* m_tileFrames = nullptr; // inside the data file
};
