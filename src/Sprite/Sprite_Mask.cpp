// Collision masks and the pixel tests of a placed sprite against another sprite, a point, a
// rectangle, an ellipse and a segment.

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <utility>

#include "Base/Console.h"
#include "Support/Profiler.h"
#include "Graphics_API/TexturesM.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr float kPi = 3.1415927f;
// The most bytes the run-length masks of one vector sprite may take together.
constexpr uint64_t kMaxVectorMaskBytes = uint64_t(256) << 20;

// Truncation toward zero; a value that is not a number or lies beyond the int32 range (a zero
// scale divides by zero) lands outside every frame.
inline int32_t TruncPixel(float v) { return v > -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT_MIN; }
// Floors first so that values just below zero stay outside the frame: -0.25 becomes -1, where
// plain truncation would give column 0.
inline int32_t FloorPixel(float v) { return TruncPixel(std::floor(v)); }

// Wraps by the number of masks, not of frames, so a sprite with a single mask reads that one for
// whichever frame is asked.
int32_t WrapMask(int32_t frame, size_t count) { return Sprite_WrapFrame(frame, int32_t(count)); }

// The centred mapping of a room point into the frame (floor), rotated when `rotate`.
struct CentredMap
{
    // The position is moved back by half a pixel, so a room pixel is sampled at its centre. With
    // ix 10, scale 2 and origin 0, room pixels 10 and 11 map to 0.25 and 0.75, both column 0, and
    // pixel 12 maps to 1.25, column 1.
    float x, y, xScale, yScale, c, s, ox, oy;
    bool rotate;
    CentredMap(int32_t ix, int32_t iy, float sx, float sy, float angle, bool rotated, int32_t originX, int32_t originY)
        : x(float(ix) - 0.5f), y(float(iy) - 0.5f), xScale(sx), yScale(sy), c(1.0f), s(0.0f), ox(float(originX)),
          oy(float(originY)), rotate(rotated)
    {
        if (rotate) {
            // The angle is negated because y grows downward. At 90 degrees c is 0 and s is -1, so
            // a point with a smaller y than the position lands at a larger frame x.
            const float t = -angle * kPi / 180.0f;
            c = std::cos(t);
            s = std::sin(t);
        }
    }
    void Map(float px, float py, int32_t* fx, int32_t* fy) const
    {
        // Undoes the placement in reverse: position, rotation, scale, then origin. Dividing by the
        // scale before turning back would be wrong for unequal scales, which apply along the
        // frame's own axes.
        const float dx = px - x, dy = py - y;
        if (rotate) {
            *fx = FloorPixel((dx * c + dy * s) / xScale + ox);
            *fy = FloorPixel((dy * c - dx * s) / yScale + oy);
        } else {
            *fx = FloorPixel(dx / xScale + ox);
            *fy = FloorPixel(dy / yScale + oy);
        }
    }
};

// The mask a shape test reads. Null when there is none to read, with *answer the test's
// result then: no masks built or no mask for the frame is a hit, a sprite without frames a miss.
const uint8_t* MaskToTest(CSprite* sprite, int32_t frame, bool* answer)
{
    // Stored masks are unpacked on first use, so this has to come before m_masksBuilt is read.
    sprite->UnpackMasks();
    *answer = true;
    if (!sprite->m_masksBuilt)
        return nullptr;
    if (sprite->m_frameCount <= 0) {
        *answer = false;
        return nullptr;
    }
    return sprite->GetMask(frame);
}

// Whether frame pixel (fx, fy) lies inside the frame and is set in the mask.
inline bool MaskHit(const CSprite* sprite, const uint8_t* mask, int64_t fx, int64_t fy)
{
    // The bounds are tested before the mask is read, and the INT_MIN that TruncPixel gives for
    // unusable values fails them. The mask itself must not be null.
    return fx >= 0 && fy >= 0 && fx < sprite->m_width && fy < sprite->m_height &&
           mask[size_t(fy) * size_t(sprite->m_width) + size_t(fx)] == 1;
}

// The rectangle two inclusive rectangles share (left > right or top > bottom when none).
inline SpriteRect Overlap(const SpriteRect& a, const SpriteRect& b)
{
    // Boxes 0..9 and 5..20 share 5..9. For 0..9 and 12..20 the result is 12..9, over which the
    // callers' loops run zero times.
    return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
            a.bottom < b.bottom ? a.bottom : b.bottom};
}

} // namespace

// Drops the unpacked masks only. The packed ones behind m_storedMasks stay, so a later UnpackMasks
// can fill m_masks from them again.
void CSprite::FreeMasks()
{
    m_masks.clear();
    m_masksBuilt = false;
}

// Expands the stored masks from one bit to one byte a pixel, once; later calls return at the first
// test. The stored block must hold m_storedMaskCount masks of rowBytes times m_height bytes each.
void CSprite::UnpackMasks()
{
    if (m_masksBuilt || m_storedMaskCount <= 0 || m_storedMasks == nullptr)
        return;
    // Each row is padded to whole bytes, with the leftmost pixel in the top bit. A width of 10
    // takes 2 bytes, and x = 9 is found in byte 1, shifted down by 6.
    const size_t rowBytes = size_t(m_width + 7) / 8;
    const size_t w = size_t(m_width), h = size_t(m_height);
    m_masks.assign(size_t(m_storedMaskCount), std::vector<uint8_t>(w * h));
    const uint8_t* packed = m_storedMasks;
    for (std::vector<uint8_t>& mask : m_masks) {
        for (size_t y = 0; y < h; ++y, packed += rowBytes)
            for (size_t x = 0; x < w; ++x)
                mask[y * w + x] = (packed[x >> 3] >> (7 - (x & 7))) & 1;
    }
    m_masksPerFrame = m_storedMaskCount == m_frameCount;
    m_masksBuilt = true;
}

// Fills the masks of a vector sprite from one run-length stream for each mask. On an early return
// m_masksBuilt stays false, which makes the shape tests answer with a hit, so the sprite's box
// decides.
void CSprite::UnpackVectorMasks(const std::vector<std::vector<uint8_t>>& streams)
{
    FreeMasks();
    if (!m_precise || streams.empty())
        return;
    const uint64_t size = uint64_t(std::max(0, m_width)) * uint64_t(std::max(0, m_height));
    // The total over the streams is checked before anything is allocated: 256 masks of 1024 x 1024
    // just fit, and one more is refused.
    if (size * streams.size() > kMaxVectorMaskBytes) {
        g_DebugConsole->Output("Vector sprite %s: its masks of %d x %d are too large; its box is used\n",
                               m_name != nullptr ? m_name : "", m_width, m_height);
        return;
    }
    m_masks.assign(streams.size(), std::vector<uint8_t>(size_t(size)));
    for (size_t m = 0; m < streams.size(); ++m) {
        // Each byte is a run of (low seven bits + 1) pixels, solid when its top bit is set.
        uint8_t* mask = m_masks[m].data();
        size_t at = 0;
        for (const uint8_t run : streams[m]) {
            if (at >= size)
                break;
            // Runs ignore row ends, since the mask is filled as one string of pixels. 0x83 sets 4
            // solid pixels and 0x03 skips 4 clear ones. A run past the end is cut, and a stream
            // that stops short leaves the rest clear.
            const size_t length = std::min<size_t>(size_t(run & 0x7F) + 1, size_t(size) - at);
            std::memset(mask + at, run >> 7, length);
            at += length;
        }
    }
    m_masksPerFrame = int32_t(streams.size()) == m_frameCount;
    m_masksBuilt = true;
}

// Makes one mask for each frame bitmap, solid wherever alpha is not zero: 0x01000000 exceeds
// 0xFFFFFF and is solid, while 0x00FFFFFF is clear. Sprites with page entries they do not own are
// left without unpacked masks.
void CSprite::BuildMasksFromAlpha()
{
    FreeMasks();
    if (!m_precise || !m_transparent || m_frameCount <= 0 || m_kind != SpriteKind_Bitmap ||
        (!m_pageEntries.empty() && !m_ownsPageEntries))
        return;
    m_masks.assign(m_frameBitmaps.size(), {});
    for (size_t f = 0; f < m_frameBitmaps.size(); ++f) {
        const std::vector<uint32_t>& pixels = m_frameBitmaps[f];
        m_masks[f].resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i)
            m_masks[f][i] = pixels[i] > 0xFFFFFFu ? 1 : 0;
    }
    m_masksBuilt = true;
}

// Sets the collision box first, by bboxMode, and then draws the masks, because the shapes other
// than the precise one are fitted into that box. A mode outside the three handled here keeps the
// box the sprite had.
void CSprite::CreateCollisionMask(bool separate, int32_t bboxMode, const SpriteRect& box, int32_t shape,
                                  uint32_t tolerance)
{
    if (m_kind != SpriteKind_Bitmap)
        return;
    // The old masks go even when the next test returns, so a sprite with borrowed page entries
    // ends up with m_masksBuilt false.
    FreeMasks();
    if (!m_pageEntries.empty() && !m_ownsPageEntries)
        return;
    const size_t w = size_t(m_width), h = size_t(m_height);
    const size_t frames = m_frameBitmaps.size();
    m_masks.assign(frames, std::vector<uint8_t>(w * h));
    m_bboxMode = bboxMode;
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    if (bboxMode == SpriteBBox_FullImage) {
        m_bboxLeft = m_bboxTop = 0;
        m_bboxRight = m_width - 1;
        m_bboxBottom = m_height - 1;
    } else if (bboxMode == SpriteBBox_Manual) {
        m_bboxLeft = clamp(box.left, m_width - 1);
        m_bboxRight = clamp(box.right, m_width - 1);
        m_bboxTop = clamp(box.top, m_height - 1);
        m_bboxBottom = clamp(box.bottom, m_height - 1);
    } else if (bboxMode == SpriteBBox_Automatic) {
        // Gathers one box around the pixels above the tolerance in all frames together. When no
        // pixel passes, the box stays 0, 0, 0, 0, which is the single top-left pixel because the
        // edges are inclusive.
        bool any = false;
        SpriteRect b{0, 0, 0, 0};
        for (const std::vector<uint32_t>& pixels : m_frameBitmaps)
            for (int32_t y = 0; y < m_height; ++y)
                for (int32_t x = 0; x < m_width; ++x)
                    if ((pixels[size_t(y) * w + size_t(x)] & 0xFF000000u) > tolerance) {
                        // The first solid pixel starts the box; growing it from the zeros above
                        // would always include the top-left corner.
                        if (!any)
                            b = {x, y, x, y};
                        any = true;
                        b.left = x < b.left ? x : b.left;
                        b.right = x > b.right ? x : b.right;
                        b.top = y < b.top ? y : b.top;
                        b.bottom = y > b.bottom ? y : b.bottom;
                    }
        m_bboxLeft = b.left;
        m_bboxTop = b.top;
        m_bboxRight = b.right;
        m_bboxBottom = b.bottom;
        if (m_ownsPageEntries)
            for (size_t f = 0; f < frames && f < m_pageEntries.size(); ++f) {
                TPageEntry* e = m_pageEntries[f];
                if (e == nullptr)
                    continue;
                // Each frame's own entry is trimmed to its visible pixels. This goes by any alpha
                // above zero and not by the tolerance, since pixels too faint to collide are still
                // drawn.
                SpriteRect fb{0, 0, 0, 0};
                bool found = false;
                for (int32_t y = 0; y < m_height; ++y)
                    for (int32_t x = 0; x < m_width; ++x)
                        if ((m_frameBitmaps[f][size_t(y) * w + size_t(x)] >> 24) != 0) {
                            if (!found)
                                fb = {x, y, x, y};
                            found = true;
                            fb.left = x < fb.left ? x : fb.left;
                            fb.right = x > fb.right ? x : fb.right;
                            fb.top = y < fb.top ? y : fb.top;
                            fb.bottom = y > fb.bottom ? y : fb.bottom;
                        }
                if (found) {
                    // fb is measured from the frame's corner, so the entry is expected to start
                    // there still. Columns 3 to 10 move x right by 3, set xOffset to 3 and give a
                    // width of 8, as both edges are inclusive.
                    e->x = int16_t(e->x + fb.left);
                    e->y = int16_t(e->y + fb.top);
                    e->xOffset = int16_t(fb.left);
                    e->yOffset = int16_t(fb.top);
                    e->width = e->targetWidth = int16_t(fb.right - fb.left + 1);
                    e->height = e->targetHeight = int16_t(fb.bottom - fb.top + 1);
                } else {
                    // A frame with no visible pixel keeps its place on the page and gets a 1 x 1
                    // target, so its size is never zero.
                    e->xOffset = e->yOffset = 0;
                    e->targetWidth = e->targetHeight = 1;
                }
            }
    }
    for (size_t f = 0; f < frames; ++f) {
        std::vector<uint8_t>& mask = m_masks[f];
        const std::vector<uint32_t>& pixels = m_frameBitmaps[f];
        if (shape == MaskShape_Precise) {
            for (size_t i = 0; i < mask.size(); ++i)
                mask[i] = (pixels[i] & 0xFF000000u) > tolerance ? 1 : 0;
        } else {
            // The added half keeps the edge pixels inside the curve. A box of 0..8 has centre 4
            // and radius 4.5, so column 0 gives u = -0.89 and is solid in the middle row; with a
            // radius of 4 it would give -1 and drop out.
            const int32_t cx = (m_bboxLeft + m_bboxRight) / 2, cy = (m_bboxTop + m_bboxBottom) / 2;
            const float rx = float(cx - m_bboxLeft) + 0.5f, ry = float(cy - m_bboxTop) + 0.5f;
            for (int32_t y = m_bboxTop; y <= m_bboxBottom; ++y)
                for (int32_t x = m_bboxLeft; x <= m_bboxRight; ++x) {
                    // A box kept from earlier may reach outside the frame, where writing would
                    // leave the mask.
                    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
                        continue;
                    bool solid = false;
                    if (shape == MaskShape_Rectangle)
                        solid = true;
                    else if ((shape == MaskShape_Ellipse || shape == MaskShape_Diamond) && rx > 0 && ry > 0) {
                        const float u = float(x - cx) / rx, v = float(y - cy) / ry;
                        solid = shape == MaskShape_Ellipse ? u * u + v * v < 1.0f : std::fabs(u) + std::fabs(v) < 1.0f;
                    }
                    mask[size_t(y) * w + size_t(x)] = solid ? 1 : 0;
                }
        }
        if (!separate && f > 0)
            for (size_t i = 0; i < mask.size(); ++i)
                mask[i] |= m_masks[0][i];
    }
    m_masksBuilt = true;
    // Comes last, once the box and the masks are final.
    SyncCollisionData();
}

// Null means there is no mask to read, and callers choose what that stands for. It does not unpack
// stored masks, so UnpackMasks has to run before it.
const uint8_t* CSprite::GetMask(int32_t frame) const
{
    if (!m_masksBuilt || m_masks.empty())
        return nullptr;
    return m_masks[size_t(WrapMask(frame, m_masks.size()))].data();
}

// Outside the frame nothing is solid; inside it, a sprite without a mask is solid throughout.
bool CSprite::MaskSolid(int32_t frame, int32_t fx, int32_t fy) const
{
    if (fx < 0 || fy < 0 || fx >= m_width || fy >= m_height)
        return false;
    const uint8_t* mask = GetMask(frame);
    return mask == nullptr || mask[size_t(fy) * size_t(m_width) + size_t(fx)] != 0;
}

// Walks the room pixels shared by the two boxes, maps each one back into both frames and stops at
// the first that is solid in both. There is a path each for unscaled, scaled and rotated
// placements, so the cheaper cases skip the trigonometry. A sprite without a mask counts as solid
// over its whole frame.
bool CSprite::PreciseCollision(int32_t frameA, const SpriteRect& boxA, int32_t xA, int32_t yA, float xScaleA,
                               float yScaleA, float angleA, const CSprite* spriteB, int32_t frameB,
                               const SpriteRect& boxB, int32_t xB, int32_t yB, float xScaleB, float yScaleB,
                               float angleB)
{
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_PreciseCollision);
    // The destructor ends the scope on whichever return below is taken.
    struct Scope
    {
        ~Scope() { Profiler_EndScope(); }
    } scope;
    // Refusing zero scales here is what allows the reciprocals further down.
    if (spriteB == nullptr || m_frameCount <= 0 || spriteB->m_frameCount <= 0 || xScaleA == 0.0f || yScaleA == 0.0f ||
        xScaleB == 0.0f || yScaleB == 0.0f)
        return false;
    // The other sprite is changed only by unpacking its masks. When both sides are the same
    // sprite, the second UnpackMasks returns at once.
    CSprite* b = const_cast<CSprite*>(spriteB);
    UnpackMasks();
    b->UnpackMasks();
    const uint8_t* maskA = GetMask(frameA);
    const uint8_t* maskB = b->GetMask(frameB);
    // Tests the range while the values are still floats, since converting first would turn -0.5
    // into column 0. The negated form also turns NaN away.
    auto solid = [](const CSprite* s, const uint8_t* mask, float fx, float fy) {
        if (!(fx >= 0.0f && fy >= 0.0f && fx < float(s->m_width) && fy < float(s->m_height)))
            return false;
        return mask == nullptr || mask[size_t(int32_t(fy)) * size_t(s->m_width) + size_t(int32_t(fx))] != 0;
    };
    auto solidInt = [](const CSprite* s, const uint8_t* mask, int32_t fx, int32_t fy) {
        if (fx < 0 || fy < 0 || fx >= s->m_width || fy >= s->m_height)
            return false;
        return mask == nullptr || mask[size_t(fy) * size_t(s->m_width) + size_t(fx)] != 0;
    };

    const auto [left, top, right, bottom] = Overlap(boxA, boxB);
    // Boxes that do not meet end the test before any pixel is mapped.
    if (left > right || top > bottom)
        return false;

    const bool exact = xScaleA == 1.0f && yScaleA == 1.0f && xScaleB == 1.0f && yScaleB == 1.0f && angleA == 0.0f &&
                       angleB == 0.0f;
    if (exact) {
        // Unscaled placements need whole-number shifts only: with origin 8 and position 100, room
        // pixel 95 is column 3. The sums are 64-bit, so positions near the int32 limits do not
        // overflow.
        const int64_t dxA = int64_t(m_originX) - xA, dyA = int64_t(m_originY) - yA;
        const int64_t dxB = int64_t(b->m_originX) - xB, dyB = int64_t(b->m_originY) - yB;
        for (int64_t px = left; px <= right; ++px)
            for (int64_t py = top; py <= bottom; ++py) {
                const int64_t ax = px + dxA, ay = py + dyA, bx = px + dxB, by = py + dyB;
                // The range is checked on the 64-bit values, before the casts to int32_t could
                // wrap them into the frame.
                if (ax < 0 || ay < 0 || ax >= m_width || ay >= m_height)
                    continue;
                if (solidInt(this, maskA, int32_t(ax), int32_t(ay)) && bx >= 0 && by >= 0 && bx < b->m_width &&
                    by < b->m_height && solidInt(b, maskB, int32_t(bx), int32_t(by)))
                    return true;
            }
        return false;
    }

    // A mirrored sprite starts one pixel before its position. At position 10 with scale -1 and
    // origin 0, pixel 9 is column 0 and pixel 8 is column 1; without the shift pixel 10 would take
    // column 0.
    const float axF = float(xScaleA < 0.0f ? int64_t(xA) - 1 : xA), ayF = float(yScaleA < 0.0f ? int64_t(yA) - 1 : yA);
    const float bxF = float(xScaleB < 0.0f ? int64_t(xB) - 1 : xB), byF = float(yScaleB < 0.0f ? int64_t(yB) - 1 : yB);
    const float ixA = 1.0f / xScaleA, iyA = 1.0f / yScaleA, ixB = 1.0f / xScaleB, iyB = 1.0f / yScaleB;
    const float oxA = float(m_originX), oyA = float(m_originY), oxB = float(b->m_originX), oyB = float(b->m_originY);
    if (angleA == 0.0f && angleB == 0.0f) {
        for (int64_t px = left; px <= right; ++px)
            for (int64_t py = top; py <= bottom; ++py) {
                // Takes the pixel's corner and not its centre, unlike CentredMap: at position 10
                // with scale 2 and origin 0, pixel 13 gives 3 * 0.5 = 1.5, column 1.
                const int32_t fxA = TruncPixel((float(px) - axF) * ixA + oxA);
                const int32_t fyA = TruncPixel((float(py) - ayF) * iyA + oyA);
                if (!solidInt(this, maskA, fxA, fyA))
                    continue;
                const int32_t fxB = TruncPixel((float(px) - bxF) * ixB + oxB);
                const int32_t fyB = TruncPixel((float(py) - byF) * iyB + oyB);
                if (solidInt(b, maskB, fxB, fyB))
                    return true;
            }
        return false;
    }
    // The same inverse rotation as in CentredMap, with multiplied reciprocals and no half-pixel
    // shift.
    const float tA = -angleA * kPi / 180.0f, tB = -angleB * kPi / 180.0f;
    const float cA = std::cos(tA), sA = std::sin(tA), cB = std::cos(tB), sB = std::sin(tB);
    // The counters are 64-bit because an int32_t could not step past an edge of INT32_MAX to end
    // the loop.
    for (int64_t px = left; px <= right; ++px)
        for (int64_t py = top; py <= bottom; ++py) {
            float dx = float(px) - axF, dy = float(py) - ayF;
            const float fxA = (dx * cA + dy * sA) * ixA + oxA, fyA = (dy * cA - dx * sA) * iyA + oyA;
            if (!solid(this, maskA, fxA, fyA))
                continue;
            dx = float(px) - bxF;
            dy = float(py) - byF;
            const float fxB = (dx * cB + dy * sB) * ixB + oxB, fyB = (dy * cB - dx * sB) * iyB + oyB;
            if (solid(b, maskB, fxB, fyB))
                return true;
        }
    return false;
}

// The box is left unused: a point maps to a single frame pixel, and MaskHit does the bounds check.
bool CSprite::CollidePoint(int32_t frame, const SpriteRect&, int32_t x, int32_t y, float xScale, float yScale,
                           float angle, int32_t px, int32_t py)
{
    bool answer;
    const uint8_t* mask = MaskToTest(this, frame, &answer);
    if (mask == nullptr)
        return answer;
    // Angles smaller than 0.0001 degrees are treated as no rotation, which saves the sine and
    // cosine.
    const CentredMap map(x, y, xScale, yScale, angle, std::fabs(angle) >= 0.0001f, m_originX, m_originY);
    int32_t fx, fy;
    map.Map(float(px), float(py), &fx, &fy);
    return MaskHit(this, mask, fx, fy);
}

// Looks for a solid pixel in the part of the rectangle inside the sprite's box. Pixels outside the
// box are not visited, so the box has to enclose the placed sprite for the answer to be complete.
bool CSprite::CollideRectangle(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                               float angle, const SpriteRect& rect)
{
    bool answer;
    const uint8_t* mask = MaskToTest(this, frame, &answer);
    if (mask == nullptr)
        return answer;
    const auto [left, top, right, bottom] = Overlap(box, rect);
    const bool plain = xScale == 1.0f && yScale == 1.0f && std::fabs(angle) < 0.0001f;
    // Always built with rotation; an angle of 0 gives c = 1 and s = 0, which leaves the offsets as
    // they are.
    const CentredMap map(x, y, xScale, yScale, angle, true, m_originX, m_originY);
    const float cx = float(x) - 0.5f, cy = float(y) - 0.5f;
    for (int64_t px = left; px <= right; ++px)
        for (int64_t py = top; py <= bottom; ++py) {
            int32_t fx, fy;
            if (plain) {
                // The unscaled form of the centred mapping: with position 10 and origin 4, pixel
                // 12 gives 12 - 9.5 + 4 = 6.5, column 6.
                fx = TruncPixel(float(px) - cx + float(m_originX));
                fy = TruncPixel(float(py) - cy + float(m_originY));
            } else
                map.Map(float(px), float(py), &fx, &fy);
            if (MaskHit(this, mask, fx, fy))
                return true;
        }
    return false;
}

bool CSprite::CollideEllipse(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                             float angle, const SpriteRect& rect)
{
    bool answer;
    const uint8_t* mask = MaskToTest(this, frame, &answer);
    if (mask == nullptr)
        return answer;
    const auto [left, top, right, bottom] = Overlap(box, rect);
    // Whole-number centre and half-axes, in 64 bits so that the sums cannot overflow. A rectangle
    // of 0..8 has centre 4 and half-axis 4, so columns 0 and 8 lie exactly on the edge and still
    // count under the <= 1 test below.
    const int64_t ecx = (int64_t(rect.left) + rect.right) / 2, erx = (int64_t(rect.right) - rect.left) / 2;
    const int64_t ecy = (int64_t(rect.top) + rect.bottom) / 2, ery = (int64_t(rect.bottom) - rect.top) / 2;
    // A half-axis of 0 (an ellipse one or two pixels across) holds its span at offset 0.
    auto offset = [](int64_t p, int64_t centre, int64_t half, int32_t lo, int32_t hi, float* out) {
        // Dividing by a half-axis of 0 is avoided: for a span of 5..6 both pixels pass with offset
        // 0, and others are refused.
        if (half == 0) {
            *out = 0.0f;
            return p >= lo && p <= hi;
        }
        *out = float(p - centre) / float(half);
        return true;
    };
    const bool plain = xScale == 1.0f && yScale == 1.0f && std::fabs(angle) < 0.0001f;
    const CentredMap map(x, y, xScale, yScale, angle, true, m_originX, m_originY);
    for (int64_t px = left; px <= right; ++px)
        for (int64_t py = top; py <= bottom; ++py) {
            float u, v;
            if (!offset(px, ecx, erx, rect.left, rect.right, &u) || !offset(py, ecy, ery, rect.top, rect.bottom, &v) ||
                !(v * v + u * u <= 1.0f))
                continue;
            int64_t fx, fy;
            if (plain) {
                // Unscaled placements stay in whole numbers, so positions too large for a float to
                // hold exactly still map to the right pixel.
                fx = px - x + m_originX;
                fy = py - y + m_originY;
            } else {
                int32_t mx, my;
                map.Map(float(px), float(py), &mx, &my);
                fx = mx;
                fy = my;
            }
            if (MaskHit(this, mask, fx, fy))
                return true;
        }
    return false;
}

bool CSprite::CollideLine(int32_t frame, const SpriteRect& box, int32_t x, int32_t y, float xScale, float yScale,
                          float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // Upright and level lines, and single points, are one-pixel-wide rectangles once their ends
    // are sorted. After this neither difference is zero, so the divisions below are defined.
    if (x1 == x2 || y1 == y2)
        return CollideRectangle(frame, box, x, y, xScale, yScale, angle,
                                {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1});
    bool answer;
    const uint8_t* mask = MaskToTest(this, frame, &answer);
    if (mask == nullptr)
        return answer;
    const CentredMap map(x, y, xScale, yScale, angle, true, m_originX, m_originY);
    auto hit = [&](float px, float py) {
        int32_t fx, fy;
        map.Map(px, py, &fx, &fy);
        return MaskHit(this, mask, fx, fy);
    };
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    // Steps along the longer axis, one pixel at a time, so the line has no gaps. A diagonal of 45
    // degrees takes this branch.
    if ((dy < 0 ? -dy : dy) <= (dx < 0 ? -dx : dx)) {
        // The loop only counts upward, so the ends are put in order; both coordinates are swapped
        // to keep the same line.
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        // Clips to the box along the stepping axis only. Where the other coordinate leaves the
        // frame, MaskHit turns it down.
        const int32_t from = x1 > box.left ? x1 : box.left, to = x2 < box.right ? x2 : box.right;
        for (int64_t px = from; px <= to; ++px) {
            // The height is passed on unrounded, and the half pixel in CentredMap does the
            // rounding. On the line from 0, 0 to 4, 2, px = 3 gives 1.5, which reaches row 2 of an
            // unscaled sprite placed at 0 with origin 0.
            const float ly = float(y1) + float(px - x1) * float(int64_t(y2) - y1) / float(int64_t(x2) - x1);
            if (hit(float(px), ly))
                return true;
        }
    } else {
        if (y1 > y2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        // The same walk with the axes exchanged, for lines steeper than 45 degrees.
        const int32_t from = y1 > box.top ? y1 : box.top, to = y2 < box.bottom ? y2 : box.bottom;
        for (int64_t py = from; py <= to; ++py) {
            const float lx = float(x1) + float(py - y1) * float(int64_t(x2) - x1) / float(int64_t(y2) - y1);
            if (hit(lx, float(py)))
                return true;
        }
    }
    return false;
}
