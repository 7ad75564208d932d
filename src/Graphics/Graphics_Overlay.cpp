/*
 * Times each frame with nested markers and draws bars, rectangles and text in window pixels.
 * DebugOverlay_FrameStart opens a frame with marker 0 spanning all of it; pushes and pops record
 * the rest, and DebugOverlay_CloseFrame turns the length of marker 0 into the fps figures. The
 * markers stay in place after the close, so the bars can be drawn until the next frame starts. All
 * state, including the text buffer, sits in one static object without locking. Drawing writes
 * straight into vertices from the batch and is skipped when the batch gives none.
 */
#include "Graphics/Graphics_Overlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Default.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Frame.h"

namespace {

constexpr int kFirstGlyph = 32, kLastGlyph = 136;
// Both ends count, so the table has 136 - 32 + 1 = 105 entries, indexed by character minus 32.
constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;
constexpr uint32_t kTotalColour = 0xFF000080u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Times are in microseconds. The name is not copied, so its text must outlive the marker.
struct Marker
{
    int64_t start, end;
    uint32_t colour;
    const char* name;
};

// The field order must match the layout that is passed as 24 to GR_AllocVerts. The assertion below
// checks only the size.
struct OverlayVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(OverlayVertex) == 24, "the 24-byte vertex layout");

struct OverlayState
{
    Marker markers[kDebugOverlayMaxMarkers];
    int32_t markerCount = 0;
    // Holds indices into markers, not markers. An index goes in only together with a newly stored
    // marker, so the stack cannot outgrow its array.
    int32_t stack[kDebugOverlayMaxMarkers];
    int32_t stackTop = 0;
    bool started = false;
    int64_t frameStart = 0;
    int64_t frameLength = 0;
    uint32_t frameCounter = 0;
    int32_t fps = 0;
    float minFps = 0.0f, maxFps = 0.0f, averageFps = 0.0f;
    int fontTexture = -1;
    uint32_t fontTableSerial = 0; // the texture table the id belongs to
    // Each row is x, y, width and height in the font image. A character without a glyph keeps
    // zeros and so takes no room.
    int16_t glyphs[kGlyphCount][4] = {};
    int32_t lineHeight = 0;
    bool glyphsBuilt = false;
    float freeTop = 0.0f; // the first row below every line drawn so far this frame
    // Shared by the three print functions, each of which overwrites it. Longer text is cut to 2047
    // characters.
    char buffer[2048];
};
OverlayState s_overlay;

void BuildGlyphs()
{
    if (s_overlay.glyphsBuilt)
        return;
    // The pixels are dropped here, since only the rectangles are wanted. Text can therefore be
    // measured without creating a texture.
    std::vector<uint32_t> pixels;
    std::vector<FontGlyphSpec> glyphs;
    Font_BuildDefaultImage(false, &pixels, &glyphs);
    for (const FontGlyphSpec& g : glyphs)
        if (g.ch >= kFirstGlyph && g.ch <= kLastGlyph) {
            int16_t* r = s_overlay.glyphs[g.ch - kFirstGlyph];
            r[0] = g.x;
            r[1] = g.y;
            r[2] = g.w;
            r[3] = g.h;
        }
    s_overlay.lineHeight = s_overlay.glyphs['@' - kFirstGlyph][3] + 2;
    s_overlay.glyphsBuilt = true;
}

GRTexture* FontTexture()
{
    // An id from an emptied texture table may name another texture by now.
    if (s_overlay.fontTexture < 0 || s_overlay.fontTableSerial != Texture_GetTableSerial() ||
        !Texture_Exists(s_overlay.fontTexture)) {
        // The image comes from the same call as the glyph table, so the stored rectangles fit this
        // texture.
        std::vector<uint32_t> pixels;
        std::vector<FontGlyphSpec> glyphs;
        Font_BuildDefaultImage(false, &pixels, &glyphs);
        s_overlay.fontTexture = Texture_CreateFromPixels(kDefaultFontImageWidth, kDefaultFontImageHeight, pixels.data(),
                                                         uint32_t(pixels.size() * 4));
        s_overlay.fontTableSerial = Texture_GetTableSerial();
    }
    // A failed creation leaves a negative id, so this returns null and the next call tries again.
    return s_overlay.fontTexture >= 0 ? Texture_GetGPUTexture(s_overlay.fontTexture) : nullptr;
}

void StartIfNeeded()
{
    if (!s_overlay.started)
        DebugOverlay_FrameStart();
}

OverlayVertex* Quads(GRTexture* texture, int quads)
{
    return static_cast<OverlayVertex*>(GR_AllocVerts(pr_trianglelist, texture, 24, uint32_t(quads * 6)));
}

void WriteQuad(OverlayVertex* v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
               uint32_t colour, float z)
{
    // Two triangles share the diagonal from top right to bottom left, with corners listed as top
    // left, top right, bottom left, then bottom left, top right, bottom right.
    v[0] = {u0, v0, colour, x0, y0, z};
    v[1] = {u1, v0, colour, x1, y0, z};
    v[2] = {u0, v1, colour, x0, y1, z};
    v[3] = {u0, v1, colour, x0, y1, z};
    v[4] = {u1, v0, colour, x1, y0, z};
    v[5] = {u1, v1, colour, x1, y1, z};
}

// The formatted text in the buffer drawn in `colour` over its outline (four copies a pixel off
// diagonally, at `scale`); the advance, the outline included.
float DrawBufferOutlined(float x, float y, float scale, uint32_t outline, uint32_t colour)
{
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The four outline copies are submitted before the text itself, so that the text follows them
    // in the batch.
    for (const auto& o : offsets)
        DebugOverlay_DrawText(x + o[0] * scale, y + o[1] * scale, scale, scale, outline, s_overlay.buffer, -1);
    // The extra 2 * scale covers the outline on both sides: at scale 2, text that advances by 50
    // returns 54.
    return DebugOverlay_DrawText(x, y, scale, scale, colour, s_overlay.buffer, -1) + 2.0f * scale;
}

} // namespace

float DebugOverlay_PrintOutlinedScaled(float x, float y, float scale, uint32_t outline, uint32_t colour,
                                       const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_overlay.buffer, sizeof s_overlay.buffer, format, args);
    va_end(args);
    return DrawBufferOutlined(x, y, scale, outline, colour);
}

void DebugOverlay_DrawTimingBars(int width, float top)
{
    // Pixels per microsecond. At a width of 1000 this is about 0.015, so a marker of 10000
    // microseconds gives a bar about 150 pixels long.
    const float scale = float(width) / kDebugOverlayTimeScale;
    if (OverlayVertex* v = Quads(nullptr, s_overlay.markerCount)) {
        for (int32_t i = 0; i < s_overlay.markerCount; ++i) {
            const Marker& m = s_overlay.markers[i];
            const float x0 = float(m.start - s_overlay.frameStart) * scale;
            const float x1 = float(m.end - s_overlay.frameStart) * scale;
            // A marker that is still open ends where it starts and gets a bar of no width. The
            // comparison keeps x1 from falling left of x0.
            WriteQuad(v + 6 * i, x0, top + 10.0f, x1 > x0 ? x1 : x0, top + 20.0f, 0, 0, 0, 0, m.colour, 0.5f);
        }
    }
    const int quarter = width / 4;
    // Five ticks of two vertices each mark the left edge, the quarters and the right edge. A
    // quarter of the span is 1/60 s, and the added 0.5 puts the lines on pixel centres.
    if (auto* v = static_cast<OverlayVertex*>(GR_AllocVerts(pr_linelist, nullptr, 24, 10)))
        for (int i = 0; i < 5; ++i) {
            const float x = float(quarter * i) + 0.5f;
            v[2 * i] = {0, 0, kWhite, x, top + 8.0f, 0.4f};
            v[2 * i + 1] = {0, 0, kWhite, x, top + 20.0f, 0.4f};
        }
}

void DebugOverlay_InitFont()
{
    s_overlay.stackTop = 0;
    BuildGlyphs();
    FontTexture();
}

void DebugOverlay_FrameStart()
{
    s_overlay.stackTop = 0;
    s_overlay.markerCount = 0;
    // Must be set before the push below: DebugOverlay_PushMarker calls StartIfNeeded, which would
    // otherwise call this function again without end.
    s_overlay.started = true;
    // Taken before "Total" is pushed, so that marker offsets are measured from a time no later
    // than the first marker.
    s_overlay.frameStart = Clock_GetMicroseconds();
    GR_ResetFrameStats();
    DebugOverlay_PushMarker(kTotalColour, "Total");
}

void DebugOverlay_PushMarker(uint32_t colour, const char* name)
{
    StartIfNeeded();
    if (s_overlay.markerCount >= kDebugOverlayMaxMarkers)
        return;
    const int64_t now = Clock_GetMicroseconds();
    const int32_t index = s_overlay.markerCount++;
    // The end equals the start until the matching pop, so an open marker has length 0.
    s_overlay.markers[index] = Marker{now, now, colour, name};
    s_overlay.stack[s_overlay.stackTop++] = index;
}

void DebugOverlay_PopMarker()
{
    if (s_overlay.stackTop <= 0)
        return;
    s_overlay.markers[s_overlay.stack[--s_overlay.stackTop]].end = Clock_GetMicroseconds();
}

int32_t DebugOverlay_CloseFrame()
{
    // Guarantees that marker 0 exists even if nothing started this frame; its length is then close
    // to 0.
    StartIfNeeded();
    // This single pop is what ends marker 0, so every marker pushed after it must have been popped
    // by now. Otherwise marker 0 keeps length 0 and the fps becomes 0.
    DebugOverlay_PopMarker();
    s_overlay.stackTop = 0;
    const Marker& total = s_overlay.markers[0];
    s_overlay.frameLength = total.end - total.start;
    ++s_overlay.frameCounter;
    g_FramesFinished.fetch_add(1, std::memory_order_relaxed);
    // The first 100 frames are left out of the statistics, and frame 101 seeds all three. A length
    // of 0 is skipped because it is the divisor.
    if (s_overlay.frameCounter > 100 && s_overlay.frameLength > 0) {
        const float fps = 1.0e6f / float(s_overlay.frameLength);
        if (s_overlay.frameCounter == 101) {
            s_overlay.minFps = s_overlay.maxFps = s_overlay.averageFps = fps;
        } else {
            s_overlay.minFps = std::fmin(s_overlay.minFps, fps);
            s_overlay.maxFps = std::fmax(s_overlay.maxFps, fps);
            // A running average in which the newest frame weighs half: an average of 60 followed
            // by a frame at 30 gives 45.
            s_overlay.averageFps = (fps + s_overlay.averageFps) * 0.5f;
        }
    }
    const int32_t shownFps = s_overlay.fps;
    // Whole division rounds down: a frame of 16667 microseconds shows 59.
    s_overlay.fps = s_overlay.frameLength > 0 ? int32_t(1000000 / s_overlay.frameLength) : 0;
    // From here on the next push starts a new frame and empties the markers.
    s_overlay.started = false;
    return shownFps;
}

uint32_t DebugOverlay_GetFrameCounter() { return s_overlay.frameCounter; }

int32_t DebugOverlay_GetMarkerCount() { return s_overlay.markerCount; }
int32_t DebugOverlay_GetFps() { return s_overlay.fps; }
int32_t DebugOverlay_LineHeight()
{
    BuildGlyphs();
    return s_overlay.lineHeight;
}

void DebugOverlay_StartRows(float top) { s_overlay.freeTop = top; }

float DebugOverlay_FreeTop() { return s_overlay.freeTop; }

void DebugOverlay_ClaimRows(float bottom)
{
    // The free row only moves down, and to a whole pixel: a bottom of 30.2 gives 31, while a claim
    // above the present row changes nothing.
    if (bottom > s_overlay.freeTop)
        s_overlay.freeTop = std::ceil(bottom);
}

void DebugOverlay_FillRect(float x, float y, float width, float height, uint32_t colour)
{
    if (auto* v = static_cast<OverlayVertex*>(GR_AllocVerts(pr_trianglestrip, nullptr, 24, 4))) {
        v[0] = {0, 0, colour, x, y, 0.0f};
        v[1] = {0, 0, colour, x + width, y, 0.0f};
        v[2] = {0, 0, colour, x, y + height, 0.0f};
        v[3] = {0, 0, colour, x + width, y + height, 0.0f};
    }
}

float DebugOverlay_TextWidth(const char* text, int32_t length)
{
    BuildGlyphs();
    float width = 0.0f;
    // A length beyond the end of the text stops at the terminator. Tabs and characters outside the
    // table add no width here, and the result is unscaled.
    for (int32_t i = 0; text[i] != '\0' && (length < 0 || i < length); ++i) {
        const int ch = static_cast<unsigned char>(text[i]);
        if (ch >= kFirstGlyph && ch <= kLastGlyph)
            width += float(s_overlay.glyphs[ch - kFirstGlyph][2]);
    }
    return width;
}

float DebugOverlay_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                            int32_t length)
{
    BuildGlyphs();
    if (text == nullptr)
        return 0.0f;
    const size_t n = length < 0                           ? std::strlen(text)
                     : std::strlen(text) < size_t(length) ? std::strlen(text)
                                                          : size_t(length);
    // Text starts on a whole pixel, and the advance is measured from there, not from the x passed
    // in.
    const float startX = std::trunc(x);
    float pen = startX;
    if (n == 0)
        return 0.0f;
    GRTexture* texture = FontTexture();
    // One quad per character is reserved up front. Without a texture or vertices the loop still
    // moves the pen, so the advance returned is the same.
    OverlayVertex* v = texture != nullptr ? Quads(texture, int(n)) : nullptr;
    size_t drawn = 0;
    for (size_t i = 0; i < n; ++i) {
        const int ch = static_cast<unsigned char>(text[i]);
        if (ch == '\t') {
            // Tab stops lie at multiples of 64 in window pixels, not counted from the start of the
            // text: a pen at 70 moves to 128, and one exactly at 64 stays.
            pen = std::floor((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        if (ch < kFirstGlyph || ch > kLastGlyph)
            continue;
        const int16_t* g = s_overlay.glyphs[ch - kFirstGlyph];
        const float w = float(g[2]) * xScale, h = float(g[3]) * yScale;
        // Spaces move the pen but use no quad, which is why drawn is counted apart from i.
        if (ch != ' ' && v != nullptr) {
            WriteQuad(v + 6 * drawn, pen, y, pen + w, y + h, float(g[0]) / kDefaultFontImageWidth,
                      float(g[1]) / kDefaultFontImageHeight, float(g[0] + g[2]) / kDefaultFontImageWidth,
                      float(g[1] + g[3]) / kDefaultFontImageHeight, colour, 0.7f);
            ++drawn;
        }
        pen += w;
    }
    // Quads reserved for spaces, tabs and skipped characters are handed back, so unwritten
    // vertices are not drawn. For "a b", 3 were reserved and 2 used, so 6 vertices return.
    if (v != nullptr && drawn < n)
        GR_UnallocVerts(uint32_t((n - drawn) * 6));
    return pen - startX;
}

float DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_overlay.buffer, sizeof s_overlay.buffer, format, args);
    va_end(args);
    return DrawBufferOutlined(x, y, 1.0f, outline, colour);
}

void DebugOverlay_PrintCentred(float y, float width, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_overlay.buffer, sizeof s_overlay.buffer, format, args);
    va_end(args);
    // For a width of 640 and text 101 wide, x is (641 - 101) / 2 = 270. DebugOverlay_DrawText cuts
    // off any half pixel.
    const float x = (width + 1.0f - DebugOverlay_TextWidth(s_overlay.buffer, -1)) / 2.0f;
    DebugOverlay_DrawText(x, y, 1.0f, 1.0f, colour, s_overlay.buffer, -1);
}
