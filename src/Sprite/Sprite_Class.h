#pragma once
// One sprite asset: equally sized frames with an origin, a bounding box, collision masks and the
// data its drawing needs. Sprites of the data file draw their frames from texture-page entries
// that live in the loaded file (not owned); sprites built at run time keep their frames' pixels
// and make their own textures and whole-frame page entries.
//
// SPRT entry (32-bit little-endian words, file offsets from the start of the file, 0 = none):
//   +0 name, +4 width, +8 height, +12 bbox left, +16 bbox right, +20 bbox bottom, +24 bbox top,
//   +28 transparent, +32 smooth, +36 preload, +40 bbox mode, +44 mask mode (1 precise,
//   2 rotated box), +48 origin x, +52 origin y, +56 frame count or -1 for the extended head:
//   +60 version (1 or less counts as 1), +64 kind; in a version-2 runtime then +68 playback
//   speed (f32), +72 speed type, +76 sequence offset (version 2 on), +80 nine-slice offset
//   (version 3 on). The body follows the last field present.
//   Bitmap body: [frame count in a version-2 runtime when the head gave 0], the frames' page
//   entry offsets, the stored mask count, then the packed masks (height rows of
//   ceil(width / 8) bytes each, first pixel in the top bit).
//
// Masks are one byte per frame pixel (1 solid). Stored masks stay packed in the file until the
// sprite is first tested. Frame numbers given to any operation wrap into the frame range.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Sprite/Sprite_Collision.h"
#include "Sprite/Sprite_NineSlice.h"

struct TPageEntry;
class CInstance;
struct VectorData;
struct VectorPlacedItem;
class CSkeletonSprite;

enum SpriteKind : int32_t
{
    SpriteKind_Bitmap = 0,
    SpriteKind_Vector = 1,
    SpriteKind_Skeleton = 2,
};

enum SpriteBBoxMode : int32_t
{
    SpriteBBox_Automatic = 0,
    SpriteBBox_FullImage = 1,
    SpriteBBox_Manual = 2,
};

enum MaskShape : int32_t
{
    MaskShape_Precise = 0,
    MaskShape_Rectangle = 1,
    MaskShape_Ellipse = 2,
    MaskShape_Diamond = 3,
};

// fmod(fmod(x, m) + m, m) for m > 0, which lies in [0, m); x itself otherwise.
float SafeFMod(float x, float m);
// A frame number reduced into 0 .. count - 1 (the remainder, plus count when negative); 0 when
// count is 0 or less.
int32_t Sprite_WrapFrame(int64_t frame, int32_t count);

struct SpriteRect
{
    int32_t left, top, right, bottom;
};

// What drawing a sprite for an instance reads of it (Instance_Sprite.h fills it): the image
// index, the position and the image transform, and the instance whose skeleton state a skeleton
// sprite poses.
struct SpriteInstanceView
{
    CInstance* instance;
    float imageIndex;
    float x, y;
    float xScale, yScale, angle;
    uint32_t blend;
    float alpha;
};

class CSprite
{
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases everything the sprite holds; playback speed and speed type stay.
    void Clear();
    // The same, keeping the sprite's name and its place in the table (a sprite filled again).
    void ClearKeepingName();
    // Fills the sprite from the SPRT entry at file offset `entry`. Every field that names a place
    // in the file is checked; a damaged entry is refused (false) with a message naming the slot
    // and the fault, and the sprite is left cleared.
    bool LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, int32_t slot);

    // Culling radius, and the box unless the bbox mode is manual.
    void ComputeBounds();
    void CreateTextures();
    void FreeTextures();
    void MakePageEntries();
    // Run-time frames: `count` frames of width x height 32-bit pixels 0xAABBGGRR, one after
    // another. Textures and page entries are made when graphics are up (`makeTextures`).
    bool SetFramesFromPixels(int32_t count, int32_t width, int32_t height, const uint32_t* pixels, bool makeTextures);

    // ---- building at run time (every operation leaves textures, page entries, bounds and masks
    // rebuilt unless it says otherwise) ----
    // An image file's bytes (PNG, JPEG or GIF, sniffed) cut into `frames` frames of a strip.
    // False when the bytes do not decode; the sprite is then unchanged and the JPEG decoder's
    // message, when it had one, is in `error` (raised by the caller once it has cleaned up).
    bool LoadFromImageData(const uint8_t* bytes, size_t size, int32_t frames, bool precise, bool removeBackground,
                           bool smooth, int32_t originX, int32_t originY, bool keepAlpha, std::string* error);
    // Decoded pixels (0xAABBGGRR): a horizontal strip of `frames` frames (below 1: 1); the frame
    // width is the image width divided by the count. Always true for a valid image.
    bool LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                        bool removeBackground, bool smooth, int32_t originX, int32_t originY, bool keepAlpha);
    // One frame from pixels (sprite_create_from_surface); the name and index stay.
    void CreateFromBitmap(const uint32_t* pixels, int32_t width, int32_t height, bool precise, bool removeBackground,
                          bool smooth, bool preload, int32_t originX, int32_t originY, bool keepAlpha);
    // Appends one frame, resized (nearest neighbour) to the sprite's size when it has frames.
    void AddFromBitmap(const uint32_t* pixels, int32_t width, int32_t height, bool removeBackground, bool smooth,
                       bool keepAlpha);
    // Appends the source's frames resized to this sprite's size. Both need frame bitmaps: a run-
    // time error names the one that lacks them and nothing is merged.
    void Merge(const CSprite& source);
    // A copy of a bitmap sprite (name, index, speed and rotated-box masks excepted). Page entries
    // of the data file are shared, not owned.
    void CopyFrom(const CSprite& source);
    // Frame i's alpha is limited by the brightness of source frame (i mod source frames).
    void SetAlphaFromSprite(const CSprite& source);
    // Reads the frames back from their texture pages into frame bitmaps of the sprite's size.
    bool RebuildFrameBitmaps();
    // A copy of the frame's pixels (0 <= frame < frame count, bitmap sprites with frame bitmaps).
    bool GetFrameBitmap(int32_t frame, std::vector<uint32_t>* pixels) const;
    // Textures, page entries, bounds and masks from the frame bitmaps.
    void FinishBuild();

    // The frame's handle: -1 for a vector sprite or one without frames; the page-entry handle when
    // the sprite has page entries, else the frame's texture id.
    int64_t GetTexture(int32_t frame) const;
    void SetBoundingBox(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetBBoxMode(int32_t mode);
    void SetOrigin(int32_t x, int32_t y);
    SpriteRect GetFrameBounds(int32_t frame) const;
    // The frame's page entry (null without one); the frame wraps.
    TPageEntry* GetPageEntry(int32_t frame) const;

    // ---- drawing (image index and frames wrap; angles in degrees) ----
    void Draw(float imageIndex, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
              float alpha);
    void DrawForInstance(const SpriteInstanceView& view);
    void DrawSimple(int32_t frame, float x, float y);
    // At the view's position, unscaled, unturned and untinted.
    void DrawSimpleForInstance(const SpriteInstanceView& view);
    void DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y, float xScale,
                  float yScale, uint32_t colour, float alpha);
    void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y, float xScale,
                     float yScale, float angle, const uint32_t colours[4], float alpha);
    void DrawTiled(int32_t frame, float x, float y, float xScale, float yScale, bool tileHorizontal, bool tileVertical,
                   float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha);

    // ---- vector sprites ----
    // Reads a vector data block of `size` bytes (the sprite's origin given); false, with a
    // message and no vector data kept, for a damaged block. Sets the size, box, origin, frame
    // count and culling radius from the block's timeline.
    bool LoadVectorData(const uint8_t* block, size_t size, int32_t originX, int32_t originY, bool fromDataFile);
    // A vector sprite file's bytes (one vector data block) with the given origin: the sprite
    // becomes a vector sprite; false, leaving it as it was, when the block is damaged.
    bool LoadVectorFile(const uint8_t* bytes, size_t size, int32_t originX, int32_t originY);
    // A skeleton sprite from the ".atlas" and ".json" files beside `path` (a ".json" name):
    // false, leaving the sprite as it was, when they are missing or damaged.
    bool LoadSkeletonFiles(const char* path);
    void FreeVectorData();
    void DrawVector(int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                    float angle, uint32_t colour, float alpha);
    void DrawVectorTiled(int32_t frame, float x, float y, float xScale, float yScale, bool tileHorizontal,
                         bool tileVertical, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                         uint32_t colour, float alpha);

    // ---- skeleton sprites ----
    // Poses the skeleton at an image-index frame and draws it: with the state of
    // g_CurrentDrawInstance when that instance shows this sprite, else a temporary one.
    void DrawSkeleton(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                      float alpha);

    // ---- masks and precise tests ----
    void FreeMasks();
    void UnpackMasks();
    // Masks of a vector sprite from its run-length streams (one a frame); only a precise sprite
    // keeps them.
    void UnpackVectorMasks(const std::vector<std::vector<uint8_t>>& streams);
    void BuildMasksFromAlpha();
    // sprite_collision_mask's work: `tolerance` is the alpha threshold in the top byte.
    void CreateCollisionMask(bool separate, int32_t bboxMode, const SpriteRect& box, int32_t shape, uint32_t tolerance);
    // The frame's mask (width x height bytes), or null when no masks are built.
    const uint8_t* GetMask(int32_t frame) const;
    bool PreciseCollision(int32_t frameA, const SpriteRect& boxA, int32_t xA, int32_t yA, float xScaleA, float yScaleA,
                          float angleA, const CSprite* spriteB, int32_t frameB, const SpriteRect& boxB, int32_t xB,
                          int32_t yB, float xScaleB, float yScaleB, float angleB);
    bool CollidePoint(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                      float angle, int32_t px, int32_t py);
    bool CollideRectangle(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                          float angle, const SpriteRect& rect);
    bool CollideEllipse(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                        float angle, const SpriteRect& rect);
    bool CollideLine(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                     float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

    // The collision data the collision code reads, kept in step with the fields below.
    const CollisionSprite& GetCollisionData() const { return m_collision; }
    void SyncCollisionData();

    // ---- fields ----
    const char* m_name = nullptr; // owned by the sprite table
    int32_t m_index = 0;
    int32_t m_kind = SpriteKind_Bitmap;
    int32_t m_width = 1, m_height = 1;
    int32_t m_originX = 0, m_originY = 0;
    int32_t m_bboxMode = SpriteBBox_Automatic;
    int32_t m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = 0, m_bboxBottom = 0;
    int32_t m_frameCount = 0;
    int32_t m_cullRadius = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    bool m_transparent = true;
    bool m_smooth = false;
    bool m_preload = true;
    bool m_precise = true;
    bool m_rotatedBoxMasks = false;
    bool m_masksPerFrame = true;
    int32_t m_version = 1; // the extended head's version (1 for a plain head)
    // Page entries: into the loaded file (not owned) or made by the sprite (owned).
    std::vector<TPageEntry*> m_pageEntries;
    bool m_ownsPageEntries = false;
    // Run-time frames' pixels and their textures (-1: none).
    std::vector<std::vector<uint32_t>> m_frameBitmaps;
    std::vector<int32_t> m_frameTextures;
    // Masks.
    std::vector<std::vector<uint8_t>> m_masks;
    bool m_masksBuilt = false;
    const uint8_t* m_storedMasks = nullptr; // packed, in the loaded file
    int32_t m_storedMaskCount = 0;
    // Blocks of the entry kept where they lie in the file.
    const uint8_t* m_sequenceData = nullptr; // the sprite's sequence block (read by the sequences)
    CNineSliceData* m_nineSlice = nullptr;   // owned unless the collector runs (see SetNineSlice)
    // The data file's nine-slice block (ten words), read in place until a struct is needed.
    const uint8_t* m_nineSliceBlock = nullptr;
    Sprite_GCProxy* m_nineSliceProxy = nullptr;
    VectorData* m_vector = nullptr;        // owned; vector sprites only
    CSkeletonSprite* m_skeleton = nullptr; // owned; skeleton sprites only

    // Attaches nine-slice data (null: none). Without the collector the old struct is deleted;
    // with it, a rooted proxy keeps the new struct alive and the old one is left to the collector.
    void SetNineSlice(CNineSliceData* data);
    // The nine-slice struct, made from the file's block the first time it is asked for; null
    // when the sprite has none.
    CNineSliceData* NineSlice();
    bool HasNineSlice() const { return m_nineSlice != nullptr || m_nineSliceBlock != nullptr; }
    // Nine-slice data is present and enabled (read from the file's block while no struct is made).
    bool NineSliceOn() const;
    // Whether drawing goes through the nine-slice path.
    bool NineSliceEnabled() const { return m_kind == SpriteKind_Bitmap && NineSliceOn(); }

private:
    bool DrawFrameQuad(int32_t frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                       float alpha, float xOrigin, float yOrigin);
    // The drawing after the frame is chosen: culled against the view (the circle of the cull
    // radius, scaled), bitmaps only; a failure prints the message of the sprite's source of
    // pixels (page entries or run-time frames).
    void DrawCulledFrame(int32_t frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                         float alpha, const char* errorWithPages, const char* errorWithoutPages);
    void DrawCulledSimpleFrame(int32_t frame, float x, float y, const char* errorWithPages,
                               const char* errorWithoutPages);
    bool RefuseNineSlice() const;
    void DrawSkeletonForInstance(const SpriteInstanceView& view, bool simple);
    void DrawVectorShape(const VectorPlacedItem& placed, const float spriteMatrix[6], uint32_t colour, float alpha,
                         bool antiAlias);
    int32_t FrameTexture(int32_t frame) const;
    void FreeOwnedPageEntries();
    bool MaskSolid(int32_t frame, int32_t fx, int32_t fy) const;

    CollisionSprite m_collision;
};

// The instance on whose behalf a sprite is being drawn or tested, or null.
extern CInstance* g_CurrentDrawInstance;
