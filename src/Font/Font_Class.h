#pragma once
// A font: a table of glyphs sorted by character, the image they are cut from, and the drawing
// of one line of text with it.
//
// Glyph records (CFontGlyph) are 16 bytes followed by their kerning pairs. Fonts of the data
// file use the records in place in the loaded file; the built-in default font owns one block of
// them. The image is a texture-page entry (in the data file, or owned for the default font)
// whose texture the glyph cells are cut from.
//
// A line is a zero-terminated array of 32-bit code points. A character without a glyph is drawn
// and measured as U+25AF, or as nothing (advance 0) when the font lacks that too. Main thread
// only; drawing writes straight into the renderer's batch and allocates nothing.

#include <cstddef>
#include <cstdint>

struct TPageEntry;
struct GlyphCache;
struct FT_FaceRec_;

#pragma pack(push, 1)
struct CFontKerning
{
    int16_t ch;     // the preceding character
    int16_t amount; // added to the pen before this glyph
};

struct CFontGlyph
{
    uint16_t ch;
    int16_t x, y;         // top-left of the cell on the font's image
    int16_t w, h;         // cell size in pixels
    int16_t shift;        // horizontal advance
    int16_t offset;       // horizontal offset of the cell from the pen
    int16_t kerningCount; // pairs that follow, sorted by `ch`

    const CFontKerning* Kerning() const { return reinterpret_cast<const CFontKerning*>(this + 1); }
};
#pragma pack(pop)
static_assert(sizeof(CFontGlyph) == 16, "glyph records are 16 bytes in the data file");
static_assert(sizeof(CFontKerning) == 4, "kerning pairs are 4 bytes in the data file");

// U+25AF, drawn in place of a character the font lacks.
constexpr uint32_t kFontMissingGlyph = 0x25AF;

// One glyph of a font built by the engine: character, cell and metrics, no kerning.
struct FontGlyphSpec
{
    uint16_t ch;
    int16_t x, y, w, h, shift, offset;
};

class CFontKZ
{
public:
    CFontKZ();
    virtual ~CFontKZ();
    CFontKZ(const CFontKZ&) = delete;
    CFontKZ& operator=(const CFontKZ&) = delete;

    // Frees what the font owns and sets the defaults (size 12, first 32, last 128, scales 1).
    void Reset();

    // Fills the font from a FONT entry at file offset `entry` of the image. Every offset, count
    // and record is checked against the image; a damaged entry leaves the font not loaded and
    // answers false with the reason in `error`. `dataVersion` decides whether the entry holds
    // the ascender word (17 and later).
    bool LoadFromChunk(uint32_t entry, const uint8_t* image, uint32_t imageSize, int dataVersion, char* error,
                       size_t errorSize);

    // A font of the engine's own: the glyphs are copied into one owned block, `textureId` is
    // the texture they are cut from (owned by the font), and an owned page entry covers it.
    bool LoadFromGlyphs(const char* name, float size, bool bold, int charset, int antialias, int first, int last,
                        const FontGlyphSpec* glyphs, int count, int textureId, float texelInset);

    // A font rendered from a TrueType or OpenType file (save area first, then the read area) at
    // `size` points and 96 dpi: every character of the face below U+10000 gets a glyph with its
    // metrics and kerning pairs; images are rendered on first use into the font's glyph page.
    // first and last are only reported (first below 0 gives 0, last above 255 gives 255).
    // False, with a message on the debug console, when the file is missing or unusable.
    bool LoadFreeType(const char* fileName, float size, bool bold, bool italic, int first, int last, bool antialias);
    bool IsFreeType() const { return m_face != nullptr; }
    // A sprite font: glyph j is frame j of the sprite for the j-th character of the UTF-8 map
    // (at most as many as the sprite has frames, plus a space when the map has none).
    bool LoadFromSprite(int spriteIndex, const char* map, bool proportional, int separation);
    // The glyph page's side (FreeType fonts), 0 otherwise.
    int GetGlyphPageSize() const;
    int GetGlyphSlotCount() const;
    // How often the glyph page drew the pending batch because a cell used this frame was
    // given to another glyph.
    int GetGlyphPageFlushes() const;

    // ---- lookup and measuring ----
    const CFontGlyph* FindGlyph(uint32_t ch) const;
    static const CFontKerning* FindKerning(uint32_t preceding, const CFontGlyph* glyph);
    int GetGlyphAdvance(uint32_t ch) const;
    // Sum of the advances x scale x, truncated after each glyph; kerning not counted.
    int GetTextWidth(const uint32_t* line) const;
    int GetLineHeight() const;

    // ---- drawing one line ----
    void DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) const;
    void DrawLineColours(float x, float y, const uint32_t* line, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                         uint32_t colour4, float alpha) const;
    // Angles in degrees, counter-clockwise on screen.
    void DrawLineTransformed(float x, float y, const uint32_t* line, float xScale, float yScale, float angle,
                             uint32_t colour, float alpha) const;
    void DrawLineTransformedColours(float x, float y, const uint32_t* line, float xScale, float yScale, float angle,
                                    uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4,
                                    float alpha) const;

    // ---- accessors ----
    const char* GetFontName() const { return m_name != nullptr ? m_name : ""; }
    float GetSize() const { return m_size; }
    bool IsBold() const { return m_bold; }
    bool IsItalic() const { return m_italic; }
    int GetFirst() const { return m_first; }
    int GetLast() const { return m_last; }
    int GetCharset() const { return m_charset; }
    int GetAntialias() const { return m_antialias; }
    int GetAscenderOffset() const { return m_ascenderOffset; }
    float GetScaleX() const { return m_scaleX; }
    float GetScaleY() const { return m_scaleY; }
    float GetTexelInset() const { return m_texelInset; }
    int GetSpriteIndex() const { return m_spriteIndex; }
    int GetGlyphCount() const { return m_glyphCount; }
    const CFontGlyph* GetGlyph(int index) const
    {
        return index >= 0 && index < m_glyphCount ? m_glyphs[index] : nullptr;
    }
    TPageEntry* GetPageEntry() const { return m_pageEntry; }
    int GetPageWidth() const { return m_pageWidth; }
    int GetPageHeight() const { return m_pageHeight; }
    // The texture id the glyphs are drawn from (-1 when there is none).
    int GetTextureId() const;
    // The texture font_get_texture hands out: the page entry's handle when there is one, else
    // the texture id.
    int64_t GetTexture() const;
    // Frees the font's own texture (when it has one) and forgets it.
    void FreeTexture();
    bool IsLoaded() const { return m_loaded; }

private:
    struct LineGeometry;
    // Gives a FreeType glyph a cell on the glyph page when it has none.
    void EnsureOnPage(const CFontGlyph* glyph) const;
    void FreeFreeType();
    template <bool kColours>
    void EmitSpriteLine(float x, float y, const uint32_t* line, float sx, float sy, float angle,
                        const uint32_t colours[4], float alpha) const;
    template <bool kColours>
    void EmitLine(float x, float y, const uint32_t* line, float sx, float sy, float angle, bool transformed,
                  const uint32_t colours[4], float alpha) const;

    char* m_name = nullptr;
    TPageEntry* m_pageEntry = nullptr;
    bool m_ownsPageEntry = false;
    const CFontGlyph** m_glyphs = nullptr; // owned array, sorted by ch
    uint8_t* m_glyphBlock = nullptr;       // owned records of a font of the engine's own
    // FreeType fonts: the face, the file it reads (owned, kept for the face's life), the glyph
    // records (owned, one block each) and the glyph page.
    FT_FaceRec_* m_face = nullptr;
    uint8_t* m_fileBytes = nullptr;
    CFontGlyph** m_ownedRecords = nullptr;
    int m_ownedRecordCount = 0;
    GlyphCache* m_cache = nullptr;
    float m_size = 12.0f;
    int m_ascenderOffset = 0;
    int m_charset = 0;
    int m_antialias = 0;
    int m_first = 32;
    int m_last = 128;
    int m_spriteIndex = -1;
    int m_pageWidth = 0;
    int m_pageHeight = 0;
    int m_lineHeight = 0;
    int m_textureId = -1; // a texture the font owns
    int m_glyphCount = 0;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    float m_texelInset = 0.0f;
    bool m_bold = false;
    bool m_italic = false;
    bool m_loaded = false;
};
