#include "Debug/Debug_Overlay.h"

#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Default.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "IO/IO_Main.h"
#include "Object/Object_Class.h"
#include "Option/Option_Chunk.h"
#include "Runner/Runner_Header.h"
#include "Sound/Audio_Main.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Matrix.h"

// Corners of the window, then across: hard to hit by chance in play.
const DebugOverlayTap kDebugOverlayBannerSequence[kDebugOverlayBannerTaps] = {
    {0, 0, 1}, {9, 0, 1}, {0, 0, 1}, {9, 0, 1}, {0, 9, 1}, {9, 9, 1}, {0, 9, 1},
};
const DebugOverlayTap kDebugOverlayMenuSequence[kDebugOverlayMenuTaps] = {
    {5, 5, 1}, {0, 9, 1}, {9, 9, 1}, {5, 5, 1}, {9, 0, 1}, {0, 0, 1}, {5, 5, 1}, {5, 0, 1},
};

namespace {

constexpr int kFirstGlyph = 32, kLastGlyph = 136;
constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;
constexpr uint32_t kTotalColour = 0xFF000080u;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

struct Marker
{
    int64_t start, end;
    uint32_t colour;
    const char* name;
};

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
    int16_t glyphs[kGlyphCount][4] = {};
    int32_t lineHeight = 0;
    bool glyphsBuilt = false;
    int32_t tapPosition = 0; // shared by both sequences
    float freeTop = 0.0f;    // the first row below every line drawn so far this frame
    char buffer[2048];
};
OverlayState s_overlay;

void BuildGlyphs()
{
    if (s_overlay.glyphsBuilt)
        return;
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
        std::vector<uint32_t> pixels;
        std::vector<FontGlyphSpec> glyphs;
        Font_BuildDefaultImage(false, &pixels, &glyphs);
        s_overlay.fontTexture = Texture_CreateFromPixels(kDefaultFontImageWidth, kDefaultFontImageHeight, pixels.data(),
                                                         uint32_t(pixels.size() * 4));
        s_overlay.fontTableSerial = Texture_GetTableSerial();
    }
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
    v[0] = {u0, v0, colour, x0, y0, z};
    v[1] = {u1, v0, colour, x1, y0, z};
    v[2] = {u0, v1, colour, x0, y1, z};
    v[3] = {u0, v1, colour, x0, y1, z};
    v[4] = {u1, v0, colour, x1, y0, z};
    v[5] = {u1, v1, colour, x1, y1, z};
}

constexpr int kBannerHeight = 100;

// The formatted text in the buffer drawn in `colour` over its outline (four copies a pixel off
// diagonally, at `scale`); the advance, the outline included.
float DrawBufferOutlined(float x, float y, float scale, uint32_t outline, uint32_t colour)
{
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& o : offsets)
        DebugOverlay_DrawText(x + o[0] * scale, y + o[1] * scale, scale, scale, outline, s_overlay.buffer, -1);
    return DebugOverlay_DrawText(x, y, scale, scale, colour, s_overlay.buffer, -1) + 2.0f * scale;
}

// The overlay's outlined text at a whole scale.
float PrintOutlinedScaled(float x, float y, float scale, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
float PrintOutlinedScaled(float x, float y, float scale, uint32_t outline, uint32_t colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_overlay.buffer, sizeof s_overlay.buffer, format, args);
    va_end(args);
    return DrawBufferOutlined(x, y, scale, outline, colour);
}

void DrawTimingBars(int width, float top)
{
    const float scale = float(width) / kDebugOverlayTimeScale;
    if (OverlayVertex* v = Quads(nullptr, s_overlay.markerCount)) {
        for (int32_t i = 0; i < s_overlay.markerCount; ++i) {
            const Marker& m = s_overlay.markers[i];
            const float x0 = float(m.start - s_overlay.frameStart) * scale;
            const float x1 = float(m.end - s_overlay.frameStart) * scale;
            WriteQuad(v + 6 * i, x0, top + 10.0f, x1 > x0 ? x1 : x0, top + 20.0f, 0, 0, 0, 0, m.colour, 0.5f);
        }
    }
    const int quarter = width / 4;
    if (auto* v = static_cast<OverlayVertex*>(GR_AllocVerts(pr_linelist, nullptr, 24, 10)))
        for (int i = 0; i < 5; ++i) {
            const float x = float(quarter * i) + 0.5f;
            v[2 * i] = {0, 0, kWhite, x, top + 8.0f, 0.4f};
            v[2 * i + 1] = {0, 0, kWhite, x, top + 20.0f, 0.4f};
        }
}

// Inclusive bounds.
bool Within(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Whether the overlay takes a left click at (x, y): while the banner shows, a click on it (CLOSE
// and the menu's lines included) or one that hits the menu sequence's next cell; otherwise one
// that hits the banner sequence's next cell while the fps line or an audio display shows, or
// the one that completes that sequence.
bool TakesClick(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const uint32_t options = g_DebugOverlayOptions;
    const bool banner = (options & kDebugOverlayBanner) != 0;
    if (banner && Within(y, 0, 99))
        return true;
    const DebugOverlayTap* sequence = banner ? kDebugOverlayMenuSequence : kDebugOverlayBannerSequence;
    const int32_t length = banner ? kDebugOverlayMenuTaps : kDebugOverlayBannerTaps;
    const int32_t position = s_overlay.tapPosition < length ? s_overlay.tapPosition : 0;
    const DebugOverlayTap& target = sequence[position];
    const int32_t column = int32_t(int64_t(x) * 10 / width), row = int32_t(int64_t(y) * 10 / height);
    if (std::abs(column - target.column) > target.tolerance || std::abs(row - target.row) > target.tolerance)
        return false;
    constexpr uint32_t kVisible = kDebugOverlayShown | kDebugOverlayAudio | kDebugOverlaySyncGroup;
    return banner || (options & kVisible) != 0 || position == length - 1;
}

// A left press the overlay took: the button stays the overlay's until its release.
bool s_holdingClick = false;

void DrawBanner(int width)
{
    DebugOverlay_FillRect(0.0f, 0.0f, float(width), float(kBannerHeight), 0xC0000000u);
    DebugOverlay_PrintCentred(40.0f, float(width), kWhite, "Zorv Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908",
                              g_ObjectSpriteMarker != 0 ? '*' : ' ');
    if (g_GameHeader.gameName != nullptr)
        DebugOverlay_PrintCentred(54.0f, float(width), kWhite, "Game : %s v%d.%d", g_GameHeader.gameName,
                                  int(g_GameOptions.versionMajor), int(g_GameOptions.versionMinor));
    DebugOverlay_DrawText(float(width - 80), 80.0f, 1.0f, 1.0f, kWhite, "CLOSE", -1);
    if ((g_DebugOverlayOptions & kDebugOverlayMenu) != 0) {
        DebugOverlay_DrawText(10.0f, 10.0f, 1.0f, 1.0f, kWhite,
                              (g_DebugOverlayOptions & kDebugOverlayShown) != 0 ? "FPS : ON" : "FPS : OFF", -1);
        DebugOverlay_DrawText(10.0f, 30.0f, 1.0f, 1.0f, kWhite,
                              (g_DebugOverlayOptions & kDebugOverlayAudio) != 0 ? "AUDIO : ON" : "AUDIO : OFF", -1);
    }
}

} // namespace

void DebugOverlay_Click(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    uint32_t& options = g_DebugOverlayOptions;
    if ((options & kDebugOverlayBanner) != 0) {
        if (x > width - 80 && x < width - 16 && Within(y, 81, 95)) {
            options &= ~(kDebugOverlayBanner | kDebugOverlayMenu);
            s_overlay.tapPosition = 0;
            return;
        }
        if ((options & kDebugOverlayMenu) != 0) {
            if (Within(x, 11, 73) && Within(y, 11, 25))
                options ^= kDebugOverlayShown;
            else if (x > 10 && x < 74 && y > 30 && y < 46)
                options ^= kDebugOverlayAudio;
            return;
        }
    }
    const bool banner = (options & kDebugOverlayBanner) == 0;
    const DebugOverlayTap* sequence = banner ? kDebugOverlayBannerSequence : kDebugOverlayMenuSequence;
    const int32_t length = banner ? kDebugOverlayBannerTaps : kDebugOverlayMenuTaps;
    const int32_t column = int32_t(int64_t(x) * 10 / width), row = int32_t(int64_t(y) * 10 / height);
    const DebugOverlayTap& target = sequence[s_overlay.tapPosition < length ? s_overlay.tapPosition : 0];
    if (std::abs(column - target.column) <= target.tolerance && std::abs(row - target.row) <= target.tolerance)
        ++s_overlay.tapPosition;
    else
        s_overlay.tapPosition = 0;
    if (s_overlay.tapPosition >= length) {
        s_overlay.tapPosition = 0;
        options |= banner ? kDebugOverlayBanner : kDebugOverlayMenu;
    }
}

bool DebugOverlay_StepInput()
{
    if (!GR_HasDevice())
        return false;
    const int width = GR_GetDrawableWidth(), height = GR_GetDrawableHeight();
    if (width <= 0 || height <= 0)
        return false;
    const int32_t x = g_FrameInput.mouseWindowX, y = g_FrameInput.mouseWindowY;
    if (!s_holdingClick && IO_MousePressed(1, 0) && TakesClick(x, y, width, height))
        s_holdingClick = true;
    const bool released = IO_MouseReleased(1, 0);
    if (released)
        DebugOverlay_Click(x, y, width, height);
    if (!s_holdingClick)
        return false;
    // The game sees neither the press, the hold nor the release of a click the overlay took.
    IO_ClearMouseButton(1, 0);
    if (released)
        s_holdingClick = false;
    return true;
}

int32_t DebugOverlay_TapPosition() { return s_overlay.tapPosition; }
void DebugOverlay_ResetTaps() { s_overlay.tapPosition = 0; }

void DebugOverlay_Init()
{
    s_overlay.stackTop = 0;
    BuildGlyphs();
    FontTexture();
}

void DebugOverlay_FrameStart()
{
    s_overlay.stackTop = 0;
    s_overlay.markerCount = 0;
    s_overlay.started = true;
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
    s_overlay.markers[index] = Marker{now, now, colour, name};
    s_overlay.stack[s_overlay.stackTop++] = index;
}

void DebugOverlay_PopMarker()
{
    if (s_overlay.stackTop <= 0)
        return;
    s_overlay.markers[s_overlay.stack[--s_overlay.stackTop]].end = Clock_GetMicroseconds();
}

void DebugOverlay_FrameEnd()
{
    StartIfNeeded();
    DebugOverlay_PopMarker();
    s_overlay.stackTop = 0;
    const Marker& total = s_overlay.markers[0];
    s_overlay.frameLength = total.end - total.start;
    ++s_overlay.frameCounter;
    g_FramesFinished.fetch_add(1, std::memory_order_relaxed);
    if (s_overlay.frameCounter > 100 && s_overlay.frameLength > 0) {
        const float fps = 1.0e6f / float(s_overlay.frameLength);
        if (s_overlay.frameCounter == 101) {
            s_overlay.minFps = s_overlay.maxFps = s_overlay.averageFps = fps;
        } else {
            s_overlay.minFps = std::fmin(s_overlay.minFps, fps);
            s_overlay.maxFps = std::fmax(s_overlay.maxFps, fps);
            s_overlay.averageFps = (fps + s_overlay.averageFps) * 0.5f;
        }
    }
    const int32_t shownFps = s_overlay.fps;
    s_overlay.fps = s_overlay.frameLength > 0 ? int32_t(1000000 / s_overlay.frameLength) : 0;
    s_overlay.started = false;
    if (!GR_HasDevice())
        return;
    const int width = GR_GetDrawableWidth(), height = GR_GetDrawableHeight();
    if (width <= 0 || height <= 0)
        return;
    constexpr uint32_t kDrawn = kDebugOverlayShown | kDebugOverlayBanner | kDebugOverlayAudio | kDebugOverlaySyncGroup;
    if ((g_DebugOverlayOptions & kDrawn) == 0)
        return;

    BuildGlyphs();
    // Window pixels one to one, depth, culling, fog and lighting off, blending on.
    GR_FlushBatch();
    const GRBatchStats stats = GR_GetBatchStats();
    float savedWorld[16], savedView[16], savedProjection[16];
    GR_GetMatrix(GRMatrix_World, savedWorld);
    GR_GetMatrix(GRMatrix_View, savedView);
    GR_GetMatrix(GRMatrix_Projection, savedProjection);
    int32_t vx, vy, vw, vh;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_CullMode, 0);
    g_GPUState.SetRenderState(eGPURS_ZEnable, 0);
    g_GPUState.SetRenderState(eGPURS_Lighting, 0);
    g_GPUState.SetRenderState(eGPURS_FogEnable, 0);
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 1);
    float world[16], view[16], projection[16];
    Matrix_SetIdentity(world);
    Matrix_SetIdentity(view);
    view[12] = -float(width / 2) - 1.0f / float(width);
    view[13] = 1.0f / float(height) - float(height / 2);
    view[14] = 16000.0f;
    Matrix_BuildOrtho(projection, float(width), -float(height), 1.0f, 32000.0f);
    GR_SetViewport(0, 0, width, height);
    GR_SetMatrices(world, view, projection);

    // The banner first: the bars and the fps line go below it while it shows, so that neither
    // is covered; the fps line grows with the window so that it stays legible. The audio
    // displays follow below all of them.
    const bool banner = (g_DebugOverlayOptions & kDebugOverlayBanner) != 0;
    if (banner)
        DrawBanner(width);
    s_overlay.freeTop = float(kBannerHeight);
    if ((g_DebugOverlayOptions & kDebugOverlayShown) != 0) {
        const float top = banner ? float(kBannerHeight) : 0.0f;
        const float scale = float(height >= 720 ? height / 360 : 1);
        DrawTimingBars(width, top);
        // The outline reaches a pixel of the scale beyond the glyphs on every side: the line
        // starts that far in from the window's edge and below the bars.
        const float textTop = top + 21.0f + scale;
        PrintOutlinedScaled(2.0f + scale, textTop, scale, kBlack, kWhite, "%dfps\t\t(%d)(%d)", shownFps,
                            int(stats.allocations), int(stats.drawCalls));
        DebugOverlay_ClaimRows(textTop + float(s_overlay.lineHeight - 2) * scale + scale + 2.0f);
    }
    if ((g_DebugOverlayOptions & (kDebugOverlayAudio | kDebugOverlaySyncGroup)) != 0)
        Audio_DrawDebug();

    GR_FlushBatch();
    g_GPUState.Pop();
    GR_SetMatrices(savedWorld, savedView, savedProjection);
    GR_SetViewport(vx, vy, vw, vh);
}

uint32_t DebugOverlay_GetFrameCounter() { return s_overlay.frameCounter; }

int32_t DebugOverlay_GetMarkerCount() { return s_overlay.markerCount; }
int32_t DebugOverlay_GetFps() { return s_overlay.fps; }
int32_t DebugOverlay_LineHeight()
{
    BuildGlyphs();
    return s_overlay.lineHeight;
}

float DebugOverlay_FreeTop() { return s_overlay.freeTop; }

void DebugOverlay_ClaimRows(float bottom)
{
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
    const float startX = std::trunc(x);
    float pen = startX;
    if (n == 0)
        return 0.0f;
    GRTexture* texture = FontTexture();
    OverlayVertex* v = texture != nullptr ? Quads(texture, int(n)) : nullptr;
    size_t drawn = 0;
    for (size_t i = 0; i < n; ++i) {
        const int ch = static_cast<unsigned char>(text[i]);
        if (ch == '\t') {
            pen = std::floor((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        if (ch < kFirstGlyph || ch > kLastGlyph)
            continue;
        const int16_t* g = s_overlay.glyphs[ch - kFirstGlyph];
        const float w = float(g[2]) * xScale, h = float(g[3]) * yScale;
        if (ch != ' ' && v != nullptr) {
            WriteQuad(v + 6 * drawn, pen, y, pen + w, y + h, float(g[0]) / kDefaultFontImageWidth,
                      float(g[1]) / kDefaultFontImageHeight, float(g[0] + g[2]) / kDefaultFontImageWidth,
                      float(g[1] + g[3]) / kDefaultFontImageHeight, colour, 0.7f);
            ++drawn;
        }
        pen += w;
    }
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
    const float x = (width + 1.0f - DebugOverlay_TextWidth(s_overlay.buffer, -1)) / 2.0f;
    DebugOverlay_DrawText(x, y, 1.0f, 1.0f, colour, s_overlay.buffer, -1);
}
