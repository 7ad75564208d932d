#pragma once
// Text layout and drawing: the text state (current font, alignment), the splitting of a text
// into lines at line breaks and at a maximum width, the measuring of a text block and the
// drawing of each line glyph by glyph (plain, four-colour, transformed and transformed
// four-colour). Texts are UTF-8; before the version-2 runtime '#' is a line break and "\#" a
// '#'. Main thread only.
//
// Line splitting (Text_SplitLines): CR, LF, CR LF and LF CR each end a line. With a maximum
// width, leading U+0020 spaces of a line are not measured, a line breaks at the last space before
// the character that passes the width (or at white space there), the white space before a break
// is cut off, and a word wider than the width is never split: it runs on to the next white
// space. A text whose first character does not fit at all is reported on the output console
// ("unable to fit") and only the lines before it are kept.

#include <cstddef>
#include <cstdint>

class CFontKZ;

// The lines of one text: the whole text as code points (each line ends at a 0 written into it)
// and where each line starts. The buffers are kept and reused by the next fill.
class TStringList
{
public:
    TStringList() = default;
    ~TStringList();
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    void Clear(); // no lines (the buffers stay for reuse)
    void Free();  // gives the buffers back
    int Count() const { return m_count; }
    const uint32_t* Line(int index) const { return m_text + m_starts[index]; }

    // Internal to the splitter: room for `n` code points plus the terminator.
    uint32_t* PrepareText(size_t n);
    void Add(size_t start);

private:
    uint32_t* m_text = nullptr;
    size_t m_textCapacity = 0;
    size_t* m_starts = nullptr;
    int m_count = 0;
    int m_startCapacity = 0;
};

// True for 0, 9-13, 32, U+0085, U+1680, U+180E, U+2000-U+2006, U+2008-U+200D, U+2028, U+2029,
// U+205F and U+3000 (not for U+2007 or U+00A0).
bool Text_IsWhitespace(uint32_t ch);

// ---- text state ----
void Text_SetFont(int index);
int Text_GetFont();
void Text_SetHAlign(int value); // 1 centre, 2 right, anything else left
void Text_SetVAlign(int value); // 1 middle, 2 bottom, anything else top
int Text_GetHAlign();
int Text_GetVAlign();
// Font -1, alignments 0, the draw colour back to the start colour and the draw alpha to 255.
void Text_ResetState();
// Deletes the default font and resets the state (shutdown).
void Text_FreeDefaultFont();
// Builds the default font once; null only when no texture can be made for it.
CFontKZ* Text_EnsureDefaultFont();
// The current font when it exists, else the default font.
CFontKZ* Text_GetFontInUse();

// Splits a UTF-8 text with the font in use; width below 0: no wrapping. A null text gives no
// lines. `font` null: the font in use.
void Text_SplitLines(const char* text, int width, TStringList* list, const CFontKZ* font = nullptr);

// ---- drawing and measuring (separation below 0: the font's line height; width below 0: no
// wrapping) ----
void Text_Draw(float x, float y, const char* text, int separation, int width);
void Text_DrawColours(float x, float y, const char* text, int separation, int width, uint32_t colour1, uint32_t colour2,
                      uint32_t colour3, uint32_t colour4, float alpha);
void Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                          float angle);
void Text_DrawTransformedColours(float x, float y, const char* text, int separation, int width, float xScale,
                                 float yScale, float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                                 uint32_t colour4, float alpha);
int Text_GetWidth(const char* text, int separation, int width);
int Text_GetHeight(const char* text, int separation, int width);
