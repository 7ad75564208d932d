/*
 * Builds a sprite either from a SPRT entry of the loaded file or from pixels handed over at run
 * time, and keeps its box, origin, culling radius, textures and page entries consistent. A file
 * sprite stores pointers into the file image, which must therefore outlive it, while a run-time
 * sprite owns its pixels, textures and page entries. Both paths drop the old contents first and
 * pass through ComputeBounds, which ends by copying the collision fields into m_collision. For
 * run-time frames the order is bitmaps, bounds, masks, textures, then page entries, since each
 * step reads what an earlier one left.
 */
#include "Sprite/Sprite_Class.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Base/Console.h"
#include "Graphics_API/TexturesM.h"
#include "Runner/Runner_Form.h"
#include "Sprite/Sprite_Skeleton.h"

CInstance* g_CurrentDrawInstance = nullptr;

namespace {

constexpr int32_t kMaxFrameSide = 32767; // page entries hold 16-bit sizes
// Fifteen 32-bit words, +0 to +56, so whatever follows the frame count starts at +60.
constexpr uint32_t kPlainHead = 60;
constexpr uint32_t kNineSliceBytes = 40;

// Reads the entry's words with their places checked against the file.
struct EntryReader
{
    const uint8_t* image;
    uint32_t size;
    uint32_t entry;
    // Used for messages; it plays no part in finding the data.
    int32_t slot;

    // The subtraction runs after at <= size is known, so it cannot wrap, and no sum is formed that
    // could overflow. With size 100, 4 bytes at 96 pass and 8 bytes at 96 fail.
    bool Has(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    // Neither this nor I32 checks its place: a Has call covering the offset must come first.
    uint32_t U32(uint32_t at) const { return DataFile_U32(image + at); }
    int32_t I32(uint32_t at) const { return DataFile_I32(image + at); }
    // Returns false in every case, so a caller can report and refuse in one statement, as in
    // return r.Fail(...).
    bool Fail(const char* what) const
    {
        g_DebugConsole->Output("Data file is damaged: SPRT entry %d: %s\n", slot, what);
        return false;
    }
};

} // namespace

float SafeFMod(float x, float m)
{
    // Written as a negated test so that a NaN m also returns x.
    if (!(m > 0.0f))
        return x;
    // The inner remainder takes the sign of x, and adding m lifts a negative one into range: x =
    // -1, m = 8 gives -1, then 7, then 7. A NaN or infinite x makes r NaN, which fails the
    // comparison below and gives 0.
    const float r = std::fmod(std::fmod(x, m) + m, m);
    // fmod(x, m) + m can round up to m itself for a tiny negative remainder.
    return r < m ? r : 0.0f;
}

int32_t Sprite_WrapFrame(int64_t frame, int32_t count)
{
    if (count <= 0)
        return 0;
    // The remainder keeps the sign of the frame: with count 4, frame 9 gives 1, while frame -1
    // gives -1 and becomes 3 below.
    int64_t n = frame % count;
    if (n < 0)
        n += count;
    return static_cast<int32_t>(n);
}

// The in-class initialisers have already run, so every pointer Clear looks at is null here and
// nothing is released.
CSprite::CSprite() { Clear(); }

CSprite::~CSprite() { Clear(); }

// Deletes the entries but leaves their pointers in m_pageEntries, so each caller must clear or
// reassign that vector before it is read again. Entries that point into the loaded file are not
// touched, because the flag is false for them.
void CSprite::FreeOwnedPageEntries()
{
    if (m_ownsPageEntries)
        for (TPageEntry* entry : m_pageEntries)
            if (entry != nullptr) {
                // MakePageEntries registered the entry, so it is taken out of the registry while
                // it still exists.
                TPageEntry_Unregister(entry);
                delete entry;
            }
    // With the flag down, a second call cannot delete the same entries again.
    m_ownsPageEntries = false;
}

void CSprite::Clear()
{
    // Must run while m_pageEntries still holds the pointers; the vector itself is emptied further
    // down.
    FreeOwnedPageEntries();
    m_frameBitmaps.clear();
    m_sequenceData = nullptr;
    SetNineSlice(nullptr);
    FreeVectorData();
    delete m_skeleton;
    m_skeleton = nullptr;
    // Needs the ids in m_frameTextures, so it comes before that vector is cleared.
    FreeTextures();
    m_frameTextures.clear();
    m_frameCount = 0;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    m_width = m_height = 1;
    m_transparent = true;
    m_smooth = false;
    m_preload = true;
    m_bboxMode = SpriteBBox_Automatic;
    m_precise = true;
    m_rotatedBoxMasks = false;
    m_originX = m_originY = 0;
    m_pageEntries.clear();
    FreeMasks();
    m_storedMasks = nullptr;
    m_storedMaskCount = 0;
    m_masksPerFrame = true;
    // Dropped without being freed, because the sprite table owns the string.
    m_name = nullptr;
    m_index = 0;
    m_kind = SpriteKind_Bitmap;
    m_version = 1;
    m_cullRadius = 0;
    SyncCollisionData();
}

void CSprite::ClearKeepingName()
{
    // Saving the bare pointer is enough, since Clear does not free the name.
    const char* name = m_name;
    const int32_t index = m_index;
    Clear();
    m_name = name;
    m_index = index;
}

bool CSprite::LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, int32_t slot)
{
    // Starting from defaults means fields that an older or shorter entry lacks, such as the
    // version and kind, already hold valid values.
    Clear();
    const EntryReader r{image, imageSize, entry, slot};
    if (!r.Has(entry, kPlainHead))
        return r.Fail("the entry's head lies outside the file");
    const int32_t width = r.I32(entry + 4), height = r.I32(entry + 8);
    // The upper limit also lets the sizes fit the 16-bit fields of a page entry and keeps the mask
    // size arithmetic below small.
    if (width < 0 || height < 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        g_DebugConsole->Output("Data file is damaged: SPRT entry %d: frame size %d x %d is not 0 to %d\n", slot, width,
                               height, kMaxFrameSide);
        return false;
    }
    m_width = width;
    m_height = height;
    m_bboxLeft = r.I32(entry + 12);
    m_bboxRight = r.I32(entry + 16);
    m_bboxBottom = r.I32(entry + 20);
    m_bboxTop = r.I32(entry + 24);
    m_transparent = r.U32(entry + 28) != 0;
    m_smooth = r.U32(entry + 32) != 0;
    m_preload = r.U32(entry + 36) != 0;
    m_bboxMode = r.I32(entry + 40);
    const int32_t maskMode = r.I32(entry + 44);
    m_precise = maskMode == 1;
    m_rotatedBoxMasks = maskMode == 2;
    m_originX = r.I32(entry + 48);
    m_originY = r.I32(entry + 52);

    int32_t frames = r.I32(entry + 56);
    uint32_t at = entry + kPlainHead;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    // Here -1 is a marker, not a count: version and kind follow, then the further words a
    // version-2 runtime expects.
    if (frames == -1) {
        if (!r.Has(at, 8))
            return r.Fail("the extended head lies outside the file");
        const int32_t version = r.I32(at);
        m_version = version <= 1 ? 1 : version;
        m_kind = r.I32(at + 4);
        at += 8;
        if (g_Version2Runtime) {
            // Version 1 has speed and speed type, version 2 adds the sequence offset, version 3
            // the nine-slice offset. For version 3 the body thus starts at 60 + 8 + 16 = 84 bytes
            // into the entry.
            const uint32_t words = m_version >= 3 ? 4 : m_version >= 2 ? 3 : 2;
            if (!r.Has(at, 4ull * words))
                return r.Fail("the extended head lies outside the file");
            float speed;
            // Copies the bits, which avoids reading a float through a byte pointer that may not be
            // aligned.
            std::memcpy(&speed, image + at, sizeof speed);
            m_playbackSpeed = speed;
            m_playbackSpeedType = r.I32(at + 4);
            if (m_version >= 2)
                sequenceOffset = r.U32(at + 8);
            if (m_version >= 3)
                nineSliceOffset = r.U32(at + 12);
            at += 4 * words;
        }
        // Replaces the marker, so that a bitmap in a version-2 runtime goes on to read its real
        // count from the body.
        frames = 0;
    } else if (frames < 0) {
        g_DebugConsole->Output("Data file is damaged: SPRT entry %d: frame count %d\n", slot, frames);
        return false;
    }
    if (m_kind < SpriteKind_Bitmap || m_kind > SpriteKind_Skeleton) {
        g_DebugConsole->Output("Data file is damaged: SPRT entry %d: sprite kind %d is not 0, 1 or 2\n", slot, m_kind);
        m_kind = SpriteKind_Bitmap;
        return false;
    }

    bool ok = true;
    if (m_kind == SpriteKind_Bitmap) {
        if (g_Version2Runtime && frames == 0) {
            if (!r.Has(at, 4))
                ok = r.Fail("the frame count lies outside the file");
            else {
                frames = r.I32(at);
                at += 4;
                if (frames < 0) {
                    g_DebugConsole->Output("Data file is damaged: SPRT entry %d: frame count %d\n", slot, frames);
                    ok = false;
                }
            }
        }
        // Computed in 64 bits: 1073741824 frames need 4294967296 bytes of offsets, which would
        // wrap to 0 in 32 bits and pass. The extra 4 covers the mask count read after the list.
        if (ok && !r.Has(at, 4ull * uint32_t(frames) + 4))
            ok = r.Fail("the frame list and mask count run past the end of the file");
        if (ok) {
            // Slots start null, and a frame whose offset is 0 stays that way. The others point
            // straight into the file image, so m_ownsPageEntries stays false and they are never
            // deleted here.
            m_pageEntries.assign(size_t(frames), nullptr);
            for (int32_t i = 0; i < frames && ok; ++i) {
                const uint32_t offset = r.U32(at + 4 * uint32_t(i));
                if (offset != 0 && !r.Has(offset, sizeof(TPageEntry))) {
                    g_DebugConsole->Output("Data file is damaged: SPRT entry %d: the page entry of frame %d at offset "
                                           "%u lies outside the file\n",
                                           slot, i, offset);
                    ok = false;
                } else if (offset != 0)
                    m_pageEntries[size_t(i)] = reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(image) + offset);
            }
            at += 4 * uint32_t(frames);
        }
        if (ok) {
            const int32_t masks = r.I32(at);
            at += 4;
            // Rows are padded to whole bytes: a 10 x 4 mask takes (10 + 7) / 8 = 2 bytes a row, 8
            // in all.
            const uint64_t maskBytes = uint64_t(m_height) * uint64_t((m_width + 7) / 8);
            if (masks < 0) {
                g_DebugConsole->Output("Data file is damaged: SPRT entry %d: mask count %d\n", slot, masks);
                ok = false;
            } else if (masks > 0 && !r.Has(at, maskBytes * uint64_t(masks))) {
                g_DebugConsole->Output("Data file is damaged: SPRT entry %d: %d masks of %d x %d run past the end of "
                                       "the file\n",
                                       slot, masks, m_width, m_height);
                ok = false;
            } else if (masks > 0) {
                // Just the place and count are kept, after the whole run has been checked, so no
                // pixel is unpacked during loading.
                m_storedMaskCount = masks;
                m_storedMasks = image + at;
                // Four masks for four frames set this; one mask for four frames clears it.
                m_masksPerFrame = masks == frames;
            }
        }
        if (ok)
            m_frameCount = frames;
    } else if (m_kind == SpriteKind_Vector) {
        // The format version, the page list from version 8 on, then the vector data block.
        uint64_t block = at + 4ull;
        if (!r.Has(at, 4))
            ok = r.Fail("the vector data lies outside the file");
        else if (r.I32(at) >= 8) {
            if (!r.Has(at + 4ull, 4))
                ok = r.Fail("the vector page list lies outside the file");
            else {
                const uint32_t pages = r.U32(at + 4);
                if (!r.Has(at + 8ull, 4ull * pages))
                    ok = r.Fail("the vector page list runs past the end of the file");
                // Testing ok first keeps the loop from reading offsets when the list itself failed
                // its check, and stops it at the first bad entry.
                for (uint32_t i = 0; ok && i < pages; ++i) {
                    const uint32_t offset = r.U32(at + 8 + 4 * i);
                    if (offset != 0 && !r.Has(offset, sizeof(TPageEntry)))
                        ok = r.Fail("a vector page entry lies outside the file");
                    else
                        m_pageEntries.push_back(
                            offset != 0 ? reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(image) + offset)
                                        : nullptr);
                }
                // Skips the format version, the page count and the list: with 3 pages the data
                // starts 20 bytes after at.
                block = at + 8ull + 4ull * pages;
            }
        }
        if (ok && block <= imageSize && !LoadVectorData(image + block, imageSize - block, m_originX, m_originY, true))
            ok = r.Fail("the vector data is damaged");
    } else {
        // Skeleton data; incomplete data is reported and the sprite draws nothing.
        m_frameCount = INT_MAX;
        m_precise = true; // collisions test the posed bounding polygons
        m_rotatedBoxMasks = false;
        m_skeleton = new CSkeletonSprite;
        std::string error;
        // A failure here leaves ok true, so the entry is still accepted and the sprite stays a
        // skeleton sprite, unlike damaged bitmap or vector data.
        if (!m_skeleton->LoadFromChunk(image + at, at <= imageSize ? imageSize - at : 0, &error)) {
            const char* name = DataFile_ReadString(image, imageSize, r.U32(entry), &m_name, "sprite name") &&
                                       m_name != nullptr
                                   ? m_name
                                   : "";
            g_OutputConsole->Output("%s\n%s\n", std::string(77, '!').c_str(), std::string(77, '!').c_str());
            g_OutputConsole->Output("Spine Error Detected: %s - %s\n", name, error.c_str());
            g_OutputConsole->Output("%s\n%s\n", std::string(77, '!').c_str(), std::string(77, '!').c_str());
            // The member served as the output slot for the message above; the name is not
            // otherwise set by this code, so it goes back to null.
            m_name = nullptr;
        }
    }

    if (ok && g_Version2Runtime && sequenceOffset != 0) {
        // Eight bytes are required because the pointer kept starts four bytes in, which leaves one
        // whole word readable there.
        if (!r.Has(sequenceOffset, 8))
            ok = r.Fail("the sequence block lies outside the file");
        else
            m_sequenceData = image + sequenceOffset + 4;
    }
    if (ok && g_Version2Runtime && nineSliceOffset != 0) {
        if (!r.Has(nineSliceOffset, kNineSliceBytes))
            ok = r.Fail("the nine-slice block lies outside the file");
        else
            m_nineSliceBlock = image + nineSliceOffset; // read where it lies
    }
    // Faults in the body set ok instead of returning, so that pointers and counts already stored
    // are dropped in this one place.
    if (!ok) {
        const float speed = m_playbackSpeed;
        const int32_t type = m_playbackSpeedType;
        Clear();
        m_playbackSpeed = speed;
        m_playbackSpeedType = type;
        return false;
    }
    // The culling radius only: the box is the file's.
    const int32_t mode = m_bboxMode;
    // In manual mode ComputeBounds returns right after the radius, so the mode is switched for the
    // call and then put back.
    m_bboxMode = SpriteBBox_Manual;
    ComputeBounds();
    m_bboxMode = mode;
    SyncCollisionData();
    return true;
}

// m_collision is a separate copy, so code that writes one of these fields directly must call this
// afterwards, or collision tests go on using the old value.
void CSprite::SyncCollisionData()
{
    m_collision.bboxLeft = m_bboxLeft;
    m_collision.bboxTop = m_bboxTop;
    m_collision.bboxRight = m_bboxRight;
    m_collision.bboxBottom = m_bboxBottom;
    m_collision.originX = m_originX;
    m_collision.originY = m_originY;
    m_collision.frameCount = m_frameCount;
    m_collision.kind = m_kind;
    m_collision.preciseMask = m_precise;
    m_collision.rotatedRect = m_rotatedBoxMasks;
}

namespace {

// The box of the pixels with non-zero alpha; false for a frame without one.
bool AlphaBox(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, SpriteRect* box)
{
    bool any = false;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if ((pixels[size_t(y) * size_t(width) + size_t(x)] >> 24) != 0) {
                // The first solid pixel seeds all four edges, so *box is left as the caller had it
                // when the frame has none. The edges are inclusive: a single pixel at 3, 5 gives
                // 3, 5, 3, 5.
                if (!any) {
                    *box = {x, y, x, y};
                    any = true;
                }
                box->left = x < box->left ? x : box->left;
                box->right = x > box->right ? x : box->right;
                box->top = y < box->top ? y : box->top;
                box->bottom = y > box->bottom ? y : box->bottom;
            }
    return any;
}

} // namespace

void CSprite::ComputeBounds()
{
    int32_t radius = 0;
    // Distances from the origin to the left and right edges, and below to the top and bottom;
    // widened so that an extreme origin cannot overflow the subtraction or the squares.
    const int64_t dxs[2] = {m_originX, int64_t(m_width) - m_originX};
    const int64_t dys[2] = {m_originY, int64_t(m_height) - m_originY};
    for (int64_t dx : dxs)
        for (int64_t dy : dys) {
            const float sum = float(dx * dx) + float(dy * dy);
            const float root = float(std::sqrt(double(sum)));
            const double up = std::ceil(double(root));
            // Converting a double too large for int32_t is undefined, so such values are capped
            // first.
            const int32_t value = up >= 2147483647.0 ? INT_MAX : int32_t(up);
            radius = value > radius ? value : radius;
        }
    m_cullRadius = radius;
    if (m_bboxMode == SpriteBBox_Manual) {
        SyncCollisionData();
        return;
    }
    if (!m_transparent || m_bboxMode == SpriteBBox_FullImage) {
        m_bboxLeft = m_bboxTop = 0;
        m_bboxRight = m_width - 1;
        m_bboxBottom = m_height - 1;
    }
    // Comes after the full-image case, so a sprite without frames gets a zero box in that mode
    // too.
    if (m_frameCount <= 0)
        m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    if (m_kind == SpriteKind_Bitmap && m_bboxMode == SpriteBBox_Automatic && m_frameCount > 0 &&
        !m_frameBitmaps.empty()) {
        // Starts inside out so that the first frame with a solid pixel replaces every edge, and
        // the loop then grows the union over all frames. If no frame has one, these values stay:
        // 7, 7, 0, 0 for an 8 x 8 sprite.
        SpriteRect box{m_width - 1, m_height - 1, 0, 0};
        for (const std::vector<uint32_t>& frame : m_frameBitmaps) {
            SpriteRect f;
            if (!AlphaBox(frame, m_width, m_height, &f))
                continue;
            box.left = f.left < box.left ? f.left : box.left;
            box.top = f.top < box.top ? f.top : box.top;
            box.right = f.right > box.right ? f.right : box.right;
            box.bottom = f.bottom > box.bottom ? f.bottom : box.bottom;
        }
        m_bboxLeft = box.left;
        m_bboxTop = box.top;
        m_bboxRight = box.right;
        m_bboxBottom = box.bottom;
    }
    SyncCollisionData();
}

void CSprite::FreeTextures()
{
    // Ids are set to -1 rather than removed, which keeps one slot per frame and makes a repeated
    // call harmless.
    for (int32_t& id : m_frameTextures)
        if (id >= 0) {
            Texture_Free(id);
            id = -1;
        }
}

void CSprite::CreateTextures()
{
    FreeTextures();
    // Frames from the file are drawn from texture pages, so such a sprite gets no textures of its
    // own.
    if (!m_pageEntries.empty() && !m_ownsPageEntries)
        return;
    // A frame whose texture cannot be made keeps a negative id, which is neither preloaded nor
    // freed later.
    m_frameTextures.assign(m_frameBitmaps.size(), -1);
    for (size_t i = 0; i < m_frameBitmaps.size(); ++i) {
        const std::vector<uint32_t>& pixels = m_frameBitmaps[i];
        m_frameTextures[i] = Texture_CreateFromPixels(m_width, m_height, pixels.data(), uint32_t(pixels.size() * 4));
        if (m_preload && m_frameTextures[i] >= 0)
            Texture_Preload(m_frameTextures[i]);
    }
}

// Each entry stores a copy of its frame's texture id, so this must run after CreateTextures, and
// again whenever the textures are remade.
void CSprite::MakePageEntries()
{
    if (!m_pageEntries.empty() && !m_ownsPageEntries)
        return;
    FreeOwnedPageEntries();
    m_pageEntries.assign(m_frameBitmaps.size(), nullptr);
    for (size_t i = 0; i < m_frameBitmaps.size(); ++i) {
        // The narrowing loses nothing, as frame sides are limited to 32767 when frames are set.
        const auto w = int16_t(m_width), h = int16_t(m_height);
        const int32_t texture = i < m_frameTextures.size() ? m_frameTextures[i] : -1;
        // Positions are zero and sizes are the whole frame. A missing texture, -1, is masked to
        // 0xFFFF and reads back as -1 in 16 bits.
        auto* entry = new TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(uint32_t(texture) & 0xFFFF)};
        TPageEntry_Register(entry);
        m_pageEntries[i] = entry;
    }
    m_ownsPageEntries = true;
}

bool CSprite::SetFramesFromPixels(int32_t count, int32_t width, int32_t height, const uint32_t* pixels,
                                  bool makeTextures)
{
    // All refusals come before the first change, so false leaves the sprite as it was. A count of
    // 0 is accepted, even with null pixels, and gives a sprite without frames.
    if (count < 0 || width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide ||
        (count > 0 && pixels == nullptr))
        return false;
    FreeMasks();
    FreeTextures();
    FreeOwnedPageEntries();
    // Removes the pointers just deleted, and also those into the file, which would otherwise make
    // CreateTextures and MakePageEntries return early.
    m_pageEntries.clear();
    m_storedMasks = nullptr;
    m_storedMaskCount = 0;
    m_kind = SpriteKind_Bitmap;
    m_width = width;
    m_height = height;
    const size_t frameSize = size_t(width) * size_t(height);
    // Empties the old bitmaps before any pixel is copied, so `pixels` must not point into this
    // sprite's own frames.
    m_frameBitmaps.assign(size_t(count), {});
    // Frame i is copied from its own stretch of the input: at 16 x 8 a frame is 128 pixels and
    // frame 2 covers 256 to 383. The caller's buffer is not needed after the return.
    for (int32_t i = 0; i < count; ++i)
        m_frameBitmaps[size_t(i)].assign(pixels + frameSize * size_t(i), pixels + frameSize * size_t(i + 1));
    m_frameCount = count;
    m_masksPerFrame = true;
    // Reads the new bitmaps, size and frame count, so those are set first.
    ComputeBounds();
    BuildMasksFromAlpha();
    if (makeTextures) {
        CreateTextures();
        MakePageEntries();
    }
    SyncCollisionData();
    return true;
}

int64_t CSprite::GetTexture(int32_t frame) const
{
    // A skeleton sprite passes this test with its INT_MAX frame count, and gets -1 further down
    // when it has neither page entries nor textures.
    if (m_kind == SpriteKind_Vector || m_frameCount <= 0)
        return -1;
    if (!m_pageEntries.empty()) {
        // Wraps by the number of entries rather than m_frameCount, which keeps the index valid
        // when the two differ.
        const int32_t n = Sprite_WrapFrame(frame, int32_t(m_pageEntries.size()));
        return TPageEntry_GetHandle(m_pageEntries[size_t(n)]);
    }
    if (m_frameTextures.empty())
        return -1;
    return m_frameTextures[size_t(Sprite_WrapFrame(frame, int32_t(m_frameTextures.size())))];
}

TPageEntry* CSprite::GetPageEntry(int32_t frame) const
{
    if (m_pageEntries.empty())
        return nullptr;
    return m_pageEntries[size_t(Sprite_WrapFrame(frame, int32_t(m_pageEntries.size())))];
}

void CSprite::SetBoundingBox(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // In the other modes the box is computed, so one given by hand would be lost at the next
    // ComputeBounds.
    if (m_bboxMode != SpriteBBox_Manual)
        return;
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
    SyncCollisionData();
}

void CSprite::SetBBoxMode(int32_t mode)
{
    if (mode < SpriteBBox_Automatic || mode > SpriteBBox_Manual || mode == m_bboxMode)
        return;
    // Changing to manual keeps the present box as the starting point. Changing to automatic also
    // keeps it for a transparent sprite that has frames but no frame bitmaps, as there are no
    // pixels to scan.
    m_bboxMode = mode;
    ComputeBounds();
}

void CSprite::SetOrigin(int32_t x, int32_t y)
{
    m_originX = x;
    m_originY = y;
    const int32_t mode = m_bboxMode;
    m_bboxMode = SpriteBBox_Manual; // the radius follows the origin; the box does not
    // Its closing sync also carries the new origin into m_collision, so the origin is stored
    // before this call.
    ComputeBounds();
    m_bboxMode = mode;
}

SpriteRect CSprite::GetFrameBounds(int32_t frame) const
{
    SpriteRect box{0, 0, 0, 0};
    // Unlike GetPageEntry, a frame out of range is not wrapped here but gives the zero box.
    if (frame < 0 || frame >= m_frameCount)
        return box;
    if (!m_pageEntries.empty()) {
        // The remainder is for sprites with more frames than page entries: frame 5 of 4 entries
        // uses entry 1. The box then runs from the offset to offset plus size, so offset 2 and
        // width 4 give 2 to 6.
        const TPageEntry* e = m_pageEntries[size_t(frame) % m_pageEntries.size()];
        if (e != nullptr)
            box = {e->xOffset, e->yOffset, e->xOffset + e->width, e->yOffset + e->height};
        return box;
    }
    // A frame with no solid pixel leaves the zero box unchanged, because AlphaBox does not write
    // to it.
    if (size_t(frame) < m_frameBitmaps.size())
        AlphaBox(m_frameBitmaps[size_t(frame)], m_width, m_height, &box);
    return box;
}
