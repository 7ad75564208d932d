// Sprite drawing: the frame choice, view culling and the hand-over to the renderer's quad writers.
// Vector sprites draw their shapes (Sprite_Vector.cpp), skeleton sprites their posed skeleton
// (Sprite_Skeleton.cpp); a bitmap sprite with enabled nine-slice data draws through its
// nine-slice struct.

#include <cmath>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Support/Profiler.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr float kPi = 3.1415927f;

struct SectionScope
{
    explicit SectionScope(ProfilerSection section)
    {
        if (g_ProfilerRunning)
            g_Profiler.Push(ProfilerKind_Section, section);
    }
    ~SectionScope() { Profiler_EndScope(); }
};

// Whether the circle of radius r about (x, y) reaches the culling rectangle; a perspective
// camera of a version-2 runtime sees everything.
bool CircleSeen(float x, float y, float r)
{
    GR_UpdateCullRect();
    const GRRect& cull = GR_GetViewState().worldCull;
    // Each comparison asks whether the circle reaches past one edge: with left 0, x -20 and r 32,
    // 32 >= 20 holds. Together they test the circle's bounding square, so a circle just off a
    // corner can still count as seen. A NaN in the position or radius fails the test.
    if (r >= float(cull.top) - y && r >= y - float(cull.bottom) && r >= float(cull.left) - x &&
        r >= x - float(cull.right))
        return true;
    // Reached only when the rectangle test has failed. Both hooks may be null, and then the
    // rectangle's answer stands.
    return g_Version2Runtime && g_GRHooks.hasActiveCamera != nullptr && g_GRHooks.hasActiveCamera() &&
           g_GRHooks.isActiveCameraOrthographic != nullptr && !g_GRHooks.isActiveCameraOrthographic();
}

// The floor of an image index as a frame number; an index that is not a finite number is 0.
int64_t FloorFrame(float index)
{
    // The range check comes before the cast because converting an out-of-range double to int64_t
    // is undefined. NaN fails both comparisons and infinity fails one, so they give 0. Negative
    // fractions go down: -0.5 becomes -1.
    const double f = std::floor(double(index));
    return f > -9.0e18 && f < 9.0e18 ? int64_t(f) : 0;
}

// Rounds towards zero, so -0.5 gives 0 where FloorFrame gives -1. The two ForInstance methods use
// this one, and Draw uses FloorFrame.
int64_t TruncFrame(float index)
{
    const double f = std::trunc(double(index));
    return f > -9.0e18 && f < 9.0e18 ? int64_t(f) : 0;
}

void DrawError(const char* format, const char* name) { g_DebugConsole->Output(format, name != nullptr ? name : ""); }

} // namespace

// Reports the error itself and returns true, so callers can put it straight into their
// early-return condition. They place it after the frame checks, so a sprite without frames returns
// without an error, and before the kind check, so the error does not depend on the sprite's kind.
bool CSprite::RefuseNineSlice() const
{
    if (!NineSliceOn())
        return false;
    Runtime_ReportErrorText("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}

// Returns -1 when the sprite has no textures of its own. Otherwise the frame is wrapped by the
// number of textures rather than m_frameCount, since that is the vector being indexed.
int32_t CSprite::FrameTexture(int32_t frame) const
{
    if (m_frameTextures.empty())
        return -1;
    return m_frameTextures[size_t(Sprite_WrapFrame(frame, int32_t(m_frameTextures.size())))];
}

// Page entries take precedence over separate textures. The angle arrives in degrees and the quad
// writers get radians, so 90 becomes about 1.5708. The result is false when the writer could not
// draw, and reporting that is left to the caller.
bool CSprite::DrawFrameQuad(int32_t frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                            float alpha, float xOrigin, float yOrigin)
{
    const float radians = angle * kPi / 180.0f;
    if (!m_pageEntries.empty())
        return TPageEntry_Draw(GetPageEntry(frame), xOrigin, yOrigin, x, y, xScale, yScale, radians, colour, alpha);
    return Texture_Draw(FrameTexture(frame), xOrigin, yOrigin, x, y, xScale, yScale, radians, colour, alpha);
}

// Shared tail of Draw and DrawForInstance, which pass a frame already wrapped to m_frameCount.
// Culling comes first, then the sprite kind picks the drawing route, and for bitmaps nine-slice
// goes before the plain quad. Only a failed quad reports an error, with the text chosen by whether
// the sprite has page entries.
void CSprite::DrawCulledFrame(int32_t frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                              float alpha, const char* errorWithPages, const char* errorWithoutPages)
{
    if (!GR_Get3DMode() && !GR_GetCullingOff() && m_kind != SpriteKind_Skeleton) {
        // Mirrored sprites have negative scales, hence the absolute values. The larger axis is
        // used so that the circle still covers the sprite at any angle: radius 32 with scales -2
        // and 1 gives 64 and 32, and 64 is tested.
        const float r1 = std::fabs(float(m_cullRadius) * xScale), r2 = std::fabs(float(m_cullRadius) * yScale);
        if (!CircleSeen(x, y, r1 > r2 ? r1 : r2))
            return;
    }
    if (m_kind == SpriteKind_Vector) {
        DrawVector(frame, float(m_originX), float(m_originY), x, y, xScale, yScale, angle, colour, alpha);
        return;
    }
    if (m_kind == SpriteKind_Skeleton) {
        // Only the whole frame number reaches the skeleton here. DrawSkeletonForInstance passes
        // the image index with its fraction.
        DrawSkeleton(float(frame), x, y, xScale, yScale, angle, colour, alpha);
        return;
    }
    if (m_kind != SpriteKind_Bitmap)
        return;
    if (NineSliceEnabled()) {
        // Nine-slice drawing takes a target size instead of a scale: a sprite 64 wide at xScale
        // 1.5 is drawn 96 wide.
        NineSlice()->Draw(x, y, float(m_width) * xScale, float(m_height) * yScale, angle, colour, alpha, frame, this);
        return;
    }
    if (!DrawFrameQuad(frame, x, y, xScale, yScale, angle, colour, alpha, float(m_originX), float(m_originY)))
        DrawError(m_pageEntries.empty() ? errorWithoutPages : errorWithPages, m_name);
}

// The counterpart of DrawCulledFrame for unscaled, unrotated and untinted drawing, so the cull
// radius is used as it is and nine-slice gets the sprite's own size.
void CSprite::DrawCulledSimpleFrame(int32_t frame, float x, float y, const char* errorWithPages,
                                    const char* errorWithoutPages)
{
    if (!GR_GetCullingOff() && m_kind != SpriteKind_Skeleton && !CircleSeen(x, y, float(m_cullRadius)))
        return;
    if (m_kind == SpriteKind_Vector) {
        DrawVector(frame, float(m_originX), float(m_originY), x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f);
        return;
    }
    if (m_kind == SpriteKind_Skeleton) {
        DrawSkeleton(float(frame), x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        return;
    }
    if (m_kind != SpriteKind_Bitmap)
        return;
    if (NineSliceEnabled()) {
        NineSlice()->Draw(x, y, float(m_width), float(m_height), 0.0f, 0xFFFFFFFFu, 1.0f, frame, this);
        return;
    }
    bool drawn;
    // The simple writers take no origin, so it is subtracted from the position first: x 100 with
    // origin 16 starts the frame at 84.
    if (!m_pageEntries.empty())
        drawn = TPageEntry_DrawSimple(GetPageEntry(frame), x - float(m_originX), y - float(m_originY));
    else
        drawn = Texture_DrawSimple(FrameTexture(frame), x - float(m_originX), y - float(m_originY));
    if (!drawn)
        DrawError(m_pageEntries.empty() ? errorWithoutPages : errorWithPages, m_name);
}

void CSprite::Draw(float imageIndex, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                   float alpha)
{
    SectionScope section(ProfilerSection_SpriteDraw);
    // A sprite with sequence data draws nothing for a negative index, while other sprites have it
    // wrapped. The raw index is tested before flooring, so -0.5 is already refused for a sequence.
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && imageIndex < 0.0f))
        return;
    const int32_t frame = Sprite_WrapFrame(FloorFrame(imageIndex), m_frameCount);
    DrawCulledFrame(frame, x, y, xScale, yScale, angle, colour, alpha, "Error attempting to draw sprite %s\n",
                    "Error attempting to draw sprite %s\n");
}

void CSprite::DrawSkeletonForInstance(const SpriteInstanceView& view, bool simple)
{
    // The instance's own skeleton state, posed at its image index.
    CInstance* const saved = g_CurrentDrawInstance;
    // DrawSkeleton has no instance parameter, so the instance is handed over through this global.
    // The previous value is put back afterwards, which keeps an outer draw's instance intact; a
    // return added between the two assignments would have to restore it too.
    g_CurrentDrawInstance = view.instance;
    if (simple)
        DrawSkeleton(view.imageIndex, view.x, view.y, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
    else
        DrawSkeleton(view.imageIndex, view.x, view.y, view.xScale, view.yScale, view.angle, view.blend, view.alpha);
    g_CurrentDrawInstance = saved;
}

void CSprite::DrawForInstance(const SpriteInstanceView& view)
{
    SectionScope section(ProfilerSection_SpriteDraw);
    if (m_frameCount <= 0)
        return;
    // Skeletons branch off before the frame is truncated and wrapped, because they are posed at
    // the exact image index. For the other kinds an index of 1.9 draws frame 1.
    if (m_kind == SpriteKind_Skeleton) {
        DrawSkeletonForInstance(view, false);
        return;
    }
    const int32_t frame = Sprite_WrapFrame(TruncFrame(view.imageIndex), m_frameCount);
    DrawCulledFrame(frame, view.x, view.y, view.xScale, view.yScale, view.angle, view.blend, view.alpha,
                    "Error attempting to draw sprite (3) %s\n", "Error attempting to draw sprite (4) %s\n");
}

void CSprite::DrawSimple(int32_t frame, float x, float y)
{
    SectionScope section(ProfilerSection_SpriteDrawSimple);
    // The frame is already an integer here, so it needs no rounding, only the same refusal of
    // negative frames for sequences as in Draw.
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0))
        return;
    DrawCulledSimpleFrame(Sprite_WrapFrame(frame, m_frameCount), x, y, "Error attempting to draw sprite (7) %s\n",
                          "Error attempting to draw sprite (6) %s\n");
}

void CSprite::DrawSimpleForInstance(const SpriteInstanceView& view)
{
    SectionScope section(ProfilerSection_SpriteDrawSimple);
    if (m_frameCount <= 0)
        return;
    // Passing true makes the skeleton ignore the view's scale, angle, blend and alpha, in line
    // with the unscaled frame drawn for other kinds.
    if (m_kind == SpriteKind_Skeleton) {
        DrawSkeletonForInstance(view, true);
        return;
    }
    const int32_t frame = Sprite_WrapFrame(TruncFrame(view.imageIndex), m_frameCount);
    DrawCulledSimpleFrame(frame, view.x, view.y, "Error attempting to draw sprite (9) %s\n",
                          "Error attempting to draw sprite (8) %s\n");
}

void CSprite::DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0))
        return;
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones. The checks on m_width and m_height protect the divisions below.
    if (!(width > 0.0f) || !(height > 0.0f) || m_width <= 0 || m_height <= 0 || m_kind == SpriteKind_Skeleton)
        return;
    frame = Sprite_WrapFrame(frame, m_frameCount);
    if (m_kind == SpriteKind_Vector) {
        // The origin is passed as 0, so x and y are the top-left corner of the stretched area. The
        // requested size becomes a scale: width 100 for a sprite 32 wide gives 3.125. Nine-slice
        // below takes the size directly.
        DrawVector(frame, 0.0f, 0.0f, x, y, width / float(m_width), height / float(m_height), 0.0f, colour, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        NineSlice()->Draw(x, y, width, height, 0.0f, colour, alpha, frame, this);
        return;
    }
    if (!DrawFrameQuad(frame, x, y, width / float(m_width), height / float(m_height), 0.0f, colour, alpha, 0.0f, 0.0f))
        DrawError(m_pageEntries.empty() ? "Error attempting to draw sprite (11) %s\n"
                                        : "Error attempting to draw sprite (10) %s\n",
                  m_name);
}

void CSprite::DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y, float xScale,
                       float yScale, uint32_t colour, float alpha)
{
    // The conditions run left to right and stop at the first true one, so the nine-slice error
    // appears only for a sprite and frame that could otherwise be considered for drawing.
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0) || RefuseNineSlice() ||
        m_kind != SpriteKind_Bitmap)
        return;
    frame = Sprite_WrapFrame(frame, m_frameCount);
    bool drawn;
    // The rectangle is passed on unclipped and the sprite's origin plays no part. The 0.0f is the
    // angle, as parts are drawn unrotated here.
    if (!m_pageEntries.empty())
        drawn = TPageEntry_DrawPartExt(GetPageEntry(frame), left, top, width, height, x, y, xScale, yScale, 0.0f,
                                       colour, alpha);
    else
        drawn = Texture_DrawPartExt(FrameTexture(frame), left, top, width, height, x, y, xScale, yScale, 0.0f, colour,
                                    alpha);
    if (!drawn)
        DrawError(m_pageEntries.empty() ? "Error attempting to draw sprite (13) %s\n"
                                        : "Error attempting to draw sprite (12) %s\n",
                  m_name);
}

void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha)
{
    // Four explicit points replace position, scale and angle, and only the page-entry writer is
    // used for them. A bitmap sprite with separate textures therefore returns without drawing or
    // reporting.
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0) || RefuseNineSlice() ||
        m_kind != SpriteKind_Bitmap || m_pageEntries.empty())
        return;
    frame = Sprite_WrapFrame(frame, m_frameCount);
    if (!TPageEntry_DrawPos(GetPageEntry(frame), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        DrawError("Error attempting to draw sprite (5) %s\n", m_name);
}

void CSprite::DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                          float xScale, float yScale, float angle, const uint32_t colours[4], float alpha)
{
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0) || RefuseNineSlice() ||
        m_kind != SpriteKind_Bitmap)
        return;
    frame = Sprite_WrapFrame(frame, m_frameCount);
    if (!GR_GetCullingOff()) {
        // The circle about the drawn part's centre, each scale on its own axis, so that mirrored
        // parts are culled where they are drawn.
        const double a = double(angle) * kPi / 180.0;
        // Half extents keep the sign of their scale. An 80 by 60 part at scale 1 and angle 0 gives
        // 40 and 30, so the centre is (x + 40, y + 30); with xScale -1 it moves to x - 40. At 90
        // degrees the centre becomes (x + 30, y - 40), a counter-clockwise turn with y pointing
        // down.
        const double hw = double(width) * xScale / 2.0, hh = double(height) * yScale / 2.0;
        const double cx = x + std::cos(a) * hw + std::sin(a) * hh;
        const double cy = y - std::sin(a) * hw + std::cos(a) * hh;
        // Half the diagonal reaches all four corners at any angle: 40 and 30 give 50. Squaring
        // drops the signs of mirrored scales.
        const double r = std::sqrt(hw * hw + hh * hh);
        if (!CircleSeen(float(cx), float(cy), float(r)))
            return;
    }
    const float radians = angle * kPi / 180.0f;
    bool drawn;
    if (!m_pageEntries.empty())
        drawn = TPageEntry_DrawGeneral(GetPageEntry(frame), left, top, width, height, x, y, xScale, yScale, radians,
                                       colours, alpha);
    else
        drawn = Texture_DrawGeneral(FrameTexture(frame), left, top, width, height, x, y, xScale, yScale, radians,
                                    colours, alpha);
    if (!drawn)
        DrawError(m_pageEntries.empty() ? "Error attempting to draw sprite (15) %s\n"
                                        : "Error attempting to draw sprite (14) %s\n",
                  m_name);
}

void CSprite::DrawTiled(int32_t frame, float x, float y, float xScale, float yScale, bool tileHorizontal,
                        bool tileVertical, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                        uint32_t colour, float alpha)
{
    // Skeletons are refused, and no circle test is made, because the tiles can extend far beyond
    // the area around x and y.
    if (m_frameCount <= 0 || (m_sequenceData != nullptr && frame < 0) || RefuseNineSlice() ||
        m_kind == SpriteKind_Skeleton)
        return;
    frame = Sprite_WrapFrame(frame, m_frameCount);
    // Vector sprites leave here because their tiles are drawn from shapes, without a page entry or
    // texture.
    if (m_kind == SpriteKind_Vector) {
        DrawVectorTiled(frame, x, y, xScale, yScale, tileHorizontal, tileVertical, areaLeft, areaTop, areaWidth,
                        areaHeight, colour, alpha);
        return;
    }
    bool drawn;
    if (!m_pageEntries.empty())
        drawn = TPageEntry_DrawTiled(GetPageEntry(frame), float(m_originX), float(m_originY), x, y, xScale, yScale,
                                     tileHorizontal, tileVertical, colour, alpha);
    else
        drawn = Texture_DrawTiled(FrameTexture(frame), float(m_originX), float(m_originY), x, y, xScale, yScale,
                                  tileHorizontal, tileVertical, areaLeft, areaTop, areaWidth, areaHeight, colour,
                                  alpha);
    if (!drawn)
        DrawError(m_pageEntries.empty() ? "Error attempting to draw sprite (17) %s\n"
                                        : "Error attempting to draw sprite (16) %s\n",
                  m_name);
}
