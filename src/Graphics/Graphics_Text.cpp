/*
 * Turns a UTF-8 text into lines and draws or measures them with the font in use. The drawing and
 * measuring calls go through Prepare, which picks the font and has Text_SplitLines fill the shared
 * list s_lines; the caller then walks that list and hands the lines to the font. Drawing also
 * applies the alignments in s_text, while measuring takes only the font from there. s_lines and
 * s_scratch are reused by later calls, so a pointer to a line lasts only until the next split into
 * that list.
 */
#include "Graphics/Graphics_Text.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Base/UTF8_Codec.h"
#include "Graphics/Graphics_Overlay.h"
#include "Font/Font_Class.h"
#include "Font/Font_Default.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Draw.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Text.h"

namespace {

// Text drawing on the debug overlay's timing bars.
class TextStage
{
public:
    TextStage() { DebugOverlay_PushMarker(0x00FFFF00u, "Text"); }
    ~TextStage() { DebugOverlay_PopMarker(); }
    // A copy would pop the overlay marker a second time for a single push.
    TextStage(const TextStage&) = delete;
    TextStage& operator=(const TextStage&) = delete;
};

} // namespace

namespace {

constexpr int kNoWrapWidth = 10000000;
constexpr float kPi = 3.1415927f;
constexpr uint32_t kCR = 13, kLF = 10, kSpace = 32;

struct TextState
{
    int font = -1;
    int halign = 0;
    int valign = 0;
    // Owned here: built on first need by Text_EnsureDefaultFont, deleted by Text_FreeDefaultFont.
    CFontKZ* defaultFont = nullptr;
};
TextState s_text;

// The text being split, rewritten in place for the '#' rule; kept for reuse.
char* s_scratch = nullptr;
size_t s_scratchCapacity = 0;

// The lines of the text being drawn or measured; kept for reuse, so that drawing allocates only
// when a text is longer than any before it.
TStringList s_lines;

// Doubles the capacity from 256 until the text and its terminator fit: 300 bytes need 301, so 512
// are taken. The result is valid until the next call; null means that the buffer could not grow.
char* ScratchCopy(const char* text)
{
    const size_t length = std::strlen(text);
    if (length + 1 > s_scratchCapacity) {
        size_t capacity = s_scratchCapacity < 256 ? 256 : s_scratchCapacity;
        while (capacity < length + 1)
            capacity *= 2;
        char* grown = static_cast<char*>(MM_REALLOC(s_scratch, capacity));
        if (grown == nullptr)
            return nullptr;
        s_scratch = grown;
        s_scratchCapacity = capacity;
    }
    std::memcpy(s_scratch, text, length + 1);
    return s_scratch;
}

void ReportUnfit(const char* text, int width)
{
    g_OutputConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width, "");
}

// The font in use and the lines of the text, split with its width; null without a font.
CFontKZ* Prepare(const char* text, int width)
{
    CFontKZ* font = Text_GetFontInUse();
    if (font == nullptr) {
        // The list still holds the lines of an earlier text; without this, Text_GetHeight would
        // read their count.
        s_lines.Clear();
        return nullptr;
    }
    Text_SplitLines(text, width, &s_lines, font);
    return font;
}

} // namespace

// ---- TStringList ----

TStringList::~TStringList() { Free(); }

void TStringList::Clear() { m_count = 0; }

void TStringList::Free()
{
    MM_FREE(m_text);
    MM_FREE(m_starts);
    // With null pointers and zero capacities the list can be filled again, and a later Free does
    // not release the same buffers twice.
    m_text = nullptr;
    m_starts = nullptr;
    m_textCapacity = 0;
    m_startCapacity = 0;
    m_count = 0;
}

uint32_t* TStringList::PrepareText(size_t n)
{
    // The stored starts index the old text, so they lapse before the buffer is refilled.
    m_count = 0;
    if (n + 1 > m_textCapacity) {
        auto* grown = static_cast<uint32_t*>(MM_REALLOC(m_text, (n + 1) * sizeof(uint32_t)));
        if (grown == nullptr)
            return nullptr;
        m_text = grown;
        m_textCapacity = n + 1;
    }
    return m_text;
}

// Starts are offsets, not pointers. Their array grows 16, 32, 64 and so on; if it cannot grow, the
// line is left out and the count stays as it was.
void TStringList::Add(size_t start)
{
    if (m_count == m_startCapacity) {
        const int capacity = m_startCapacity < 16 ? 16 : m_startCapacity * 2;
        auto* grown = static_cast<size_t*>(MM_REALLOC(m_starts, size_t(capacity) * sizeof(size_t)));
        if (grown == nullptr)
            return;
        m_starts = grown;
        m_startCapacity = capacity;
    }
    m_starts[m_count++] = start;
}

bool Text_IsWhitespace(uint32_t ch)
{
    if (ch == 0 || (ch >= 9 && ch <= 13) || ch == 32 || ch == 0x85 || ch == 0x1680 || ch == 0x180E)
        return true;
    // U+2007 is a non-breaking space, so it does not count as a place to end a line.
    if (ch >= 0x2000 && ch <= 0x200D)
        return ch != 0x2007;
    return ch == 0x2028 || ch == 0x2029 || ch == 0x205F || ch == 0x3000;
}

// ---- text state ----

void Text_SetFont(int index)
{
    if (Font_Exists(index)) {
        s_text.font = index;
        return;
    }
    Text_EnsureDefaultFont();
    s_text.font = -1;
}

int Text_GetFont() { return s_text.font; }
void Text_SetHAlign(int value) { s_text.halign = value == 1 || value == 2 ? value : 0; }
void Text_SetVAlign(int value) { s_text.valign = value == 1 || value == 2 ? value : 0; }
int Text_GetHAlign() { return s_text.halign; }
int Text_GetVAlign() { return s_text.valign; }

void Text_ResetState()
{
    s_text.font = -1;
    s_text.halign = s_text.valign = 0;
    Draw_ResetColourAndAlpha();
}

// Also gives back the split buffers. The font's texture is freed while the font object still
// exists, and the nulled pointer lets Text_EnsureDefaultFont build a new font later.
void Text_FreeDefaultFont()
{
    if (s_text.defaultFont != nullptr) {
        s_text.defaultFont->FreeTexture();
        delete s_text.defaultFont;
        s_text.defaultFont = nullptr;
    }
    s_lines.Free();
    MM_FREE(s_scratch);
    s_scratch = nullptr;
    s_scratchCapacity = 0;
    Text_ResetState();
}

CFontKZ* Text_EnsureDefaultFont()
{
    if (s_text.defaultFont == nullptr)
        s_text.defaultFont = Font_CreateDefault(g_Version2Runtime);
    return s_text.defaultFont;
}

// When the chosen font no longer exists, s_text.font keeps its index, so Text_GetFont may report a
// font other than the one used for drawing.
CFontKZ* Text_GetFontInUse()
{
    CFontKZ* font = Font_FindByIndex(s_text.font);
    return font != nullptr ? font : Text_EnsureDefaultFont();
}

// ---- splitting ----

void Text_SplitLines(const char* text, int width, TStringList* list, const CFontKZ* font)
{
    list->Clear();
    if (text == nullptr)
        return;
    if (font == nullptr)
        font = Text_GetFontInUse();
    const bool wrap = width >= 0;
    const int limit = wrap ? width : kNoWrapWidth;

    char* rewritten = ScratchCopy(text);
    if (rewritten == nullptr)
        return;
    // Works on the copy, so the caller's text stays untouched. The length is taken afterwards
    // because "\#" shrinks to one character.
    String_HashToNewline(rewritten);
    const size_t bytes = std::strlen(rewritten);
    // A UTF-8 text never has more code points than bytes, so the byte count is room enough.
    uint32_t* buf = list->PrepareText(bytes);
    if (buf == nullptr)
        return;
    size_t n = 0;
    const auto* cursor = reinterpret_cast<const unsigned char*>(rewritten);
    const auto* end = cursor + bytes;
    while (cursor < end)
        buf[n++] = UTF8_DecodeStrict(&cursor, end);
    buf[n] = 0;

    size_t s = 0;
    // A pair needs two different characters, so starting with the first one cannot make it pair
    // with itself: "\nabc" gives an empty line and then "abc".
    uint32_t previousBreak = n > 0 ? buf[0] : 0;
    while (s < n) {
        size_t i = s;
        if (!wrap) {
            while (i < n && buf[i] != kCR && buf[i] != kLF)
                ++i;
        } else {
            // Leading spaces are passed over unmeasured but stay in the line, which still starts
            // at s.
            while (i < n && buf[i] == kSpace)
                ++i;
            int64_t sum = 0;
            while (i < n && sum < limit && buf[i] != kCR && buf[i] != kLF)
                sum += font != nullptr ? font->GetGlyphAdvance(buf[i++]) : (++i, 0);
            // The last glyph went past the limit, so it is handed back. With 10-unit glyphs and a
            // width of 45, the sum stops at 50 and i returns to the fifth glyph; at a width of 50
            // all five stay.
            if (sum > limit)
                --i;
        }

        // "a\r\nb" gives "a" and "b", whereas "a\n\nb" keeps its empty middle line because the two
        // breaks are equal.
        if (i == s && ((buf[s] == kCR && previousBreak == kLF) || (buf[s] == kLF && previousBreak == kCR))) {
            // The second half of a CR LF or LF CR pair.
            previousBreak = buf[s];
            ++s;
            continue;
        }
        if (buf[i] == kCR || buf[i] == kLF || (!wrap && i == n)) {
            // Must be read before the 0 overwrites the break character. A break at the very end of
            // the text adds no further empty line, since s then reaches n.
            previousBreak = buf[i];
            buf[i] = 0;
            list->Add(s);
            s = i + 1;
            continue;
        }
        // Only reached when wrapping, for instance with width 0 and no leading space. The zeros
        // written so far are in buf, so the message still shows the whole text.
        if (i == s) {
            ReportUnfit(rewritten, width);
            return;
        }
        size_t brk = i;
        // The limit fell inside a word. In "aaa bbb" with 10-unit glyphs and width 50, i is 5 and
        // the search goes back to the space at 3, giving "aaa" and "bbb". Since i is above s here,
        // i - 1 cannot underflow.
        if (i < n && !Text_IsWhitespace(buf[i])) {
            size_t back = i - 1;
            while (back > s && buf[back] != kSpace)
                --back;
            if (back > s)
                brk = back;
            else {
                // No space to go back to, so the word is kept whole up to the next white space,
                // even past the width.
                brk = i + 1;
                while (brk < n && !Text_IsWhitespace(buf[brk]))
                    ++brk;
            }
        }
        // Saved before the cut below, which may overwrite this character; if it is a CR, the LF
        // after it is still recognised as its second half.
        previousBreak = buf[brk];
        size_t e = brk;
        while (e > s && Text_IsWhitespace(buf[e - 1]))
            --e;
        if (brk > s) {
            buf[e] = 0;
            list->Add(s);
        }
        // Only the break character itself is consumed; further spaces become unmeasured leading
        // spaces of the next line.
        s = brk + 1;
    }
}

// ---- drawing and measuring ----

namespace {

// The font and the lines of a block to draw, and the separation (a negative one becomes the
// font's line height); null when there is no font or no line.
const CFontKZ* PrepareBlock(const char* text, int width, int* separation, int* lines)
{
    const CFontKZ* font = Prepare(text, width);
    *lines = s_lines.Count();
    if (font == nullptr || *lines == 0)
        return nullptr;
    if (*separation < 0)
        *separation = font->GetLineHeight();
    return font;
}

template <bool kColours>
void DrawBlock(float x, float y, const char* text, int separation, int width, const uint32_t colours[4], float alpha)
{
    TextStage stage;
    int lines;
    const CFontKZ* font = PrepareBlock(text, width, &separation, &lines);
    if (font == nullptr)
        return;
    if (s_text.valign == 1)
        y -= float((separation * lines) / 2);
    else if (s_text.valign == 2)
        y -= float(separation * lines);
    for (int i = 0; i < lines; ++i) {
        const uint32_t* line = s_lines.Line(i);
        // An empty line draws nothing but still takes up its separation, because the position
        // comes from i.
        if (*line == 0)
            continue;
        float lx = x;
        if (s_text.halign != 0) {
            const int w = font->GetTextWidth(line);
            lx -= float(s_text.halign == 1 ? w / 2 : w);
        }
        if (kColours)
            font->DrawLineColours(lx, y + float(i * separation), line, colours[0], colours[1], colours[2], colours[3],
                                  alpha);
        else
            font->DrawLine(lx, y + float(i * separation), line, colours[0], alpha);
    }
}

} // namespace

void Text_Draw(float x, float y, const char* text, int separation, int width)
{
    const uint32_t colours[4] = {Draw_GetColour(), 0, 0, 0};
    DrawBlock<false>(x, y, text, separation, width, colours, Draw_GetAlpha());
}

void Text_DrawColours(float x, float y, const char* text, int separation, int width, uint32_t colour1, uint32_t colour2,
                      uint32_t colour3, uint32_t colour4, float alpha)
{
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    DrawBlock<true>(x, y, text, separation, width, colours, alpha);
}

namespace {

template <bool kColours>
void DrawTransformedBlock(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                          float angle, const uint32_t colours[4], float alpha)
{
    TextStage stage;
    int lines;
    const CFontKZ* font = PrepareBlock(text, width, &separation, &lines);
    if (font == nullptr)
        return;
    const float theta = angle * kPi / 180.0f;
    const float s = std::sin(theta), c = std::cos(theta);
    // The step from one line to the next, turned with the text. At 90 degrees with separation 20
    // and yScale 2 it is (40, 0): lines run upwards and stack to the right.
    const float dx = s * yScale * float(separation), dy = c * yScale * float(separation);
    if (s_text.valign == 1) {
        x -= float(lines) * dx / 2.0f;
        y -= float(lines) * dy / 2.0f;
    } else if (s_text.valign == 2) {
        x -= float(lines) * dx;
        y -= float(lines) * dy;
    }
    // The font's own scale goes into the glyph scale only; widths and separation are multiplied by
    // xScale and yScale alone.
    const float sx = xScale * font->GetScaleX(), sy = yScale * font->GetScaleY();
    for (int i = 0; i < lines; ++i) {
        const uint32_t* line = s_lines.Line(i);
        if (*line == 0)
            continue;
        const float ox = x + float(i) * dx, oy = y + float(i) * dy;
        float h = 0.0f;
        if (s_text.halign != 0) {
            const float w = float(font->GetTextWidth(line));
            h = s_text.halign == 1 ? -(w * xScale * 0.5f) : -(w * xScale);
        }
        if (kColours)
            font->DrawLineTransformedColours(ox + h * c, oy - h * s, line, sx, sy, angle, colours[0], colours[1],
                                             colours[2], colours[3], alpha);
        else
            font->DrawLineTransformed(ox + h * c, oy - h * s, line, sx, sy, angle, colours[0], alpha);
    }
}

} // namespace

void Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                          float angle)
{
    const uint32_t colours[4] = {Draw_GetColour(), 0, 0, 0};
    DrawTransformedBlock<false>(x, y, text, separation, width, xScale, yScale, angle, colours, Draw_GetAlpha());
}

void Text_DrawTransformedColours(float x, float y, const char* text, int separation, int width, float xScale,
                                 float yScale, float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                                 uint32_t colour4, float alpha)
{
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    DrawTransformedBlock<true>(x, y, text, separation, width, xScale, yScale, angle, colours, alpha);
}

// The result can exceed `width`, because a word too long for it is not split.
int Text_GetWidth(const char* text, int separation, int width)
{
    (void)separation;
    const CFontKZ* font = Prepare(text, width);
    if (font == nullptr)
        return 0;
    int widest = 0;
    for (int i = 0; i < s_lines.Count(); ++i) {
        const int w = font->GetTextWidth(s_lines.Line(i));
        if (w > widest)
            widest = w;
    }
    return widest;
}

// The last line counts with its full line height, the others with the separation: line height 20,
// separation 30 and three lines give 20 + 60 = 80. Vertical alignment in drawing uses separation
// times lines instead, 90 here.
int Text_GetHeight(const char* text, int separation, int width)
{
    const CFontKZ* font = Prepare(text, width);
    const int lines = s_lines.Count();
    if (font == nullptr || lines == 0)
        return 0;
    const int lineHeight = font->GetLineHeight();
    if (separation < 0)
        separation = lineHeight;
    // A font scaled out of all proportion measures at the int range's end, not past it.
    const int64_t height = int64_t(lineHeight) + int64_t(separation) * (lines - 1);
    return int(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
}
