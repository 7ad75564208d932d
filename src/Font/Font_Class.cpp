/*
 * Holds a bitmap font as a table of glyph pointers sorted by character, measures lines of text
 * with it and draws them as textured quads or sprite frames. One of three loaders fills the table:
 * from a record in the data file, from glyph specs on an existing texture, or from the frames of a
 * sprite. Each loader starts with Reset and sets m_loaded at its end, so a failed load leaves the
 * font marked unloaded. The public draw calls pack their colours and scales for EmitLine, which
 * looks up each character through FindGlyph and passes the line to EmitSpriteLine when
 * m_spriteIndex is set.
 */
#include "Font/Font_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"
#include "Base/UTF8_Text.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Colour.h"

namespace {

constexpr float kPi = 3.1415927f;

// One corner of a glyph quad. EmitLine writes this struct straight into the vertex memory from
// GR_AllocVerts with a stride of 24, so the order and size of the fields must stay in step with
// that vertex layout.
struct GlyphVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(GlyphVertex) == 24, "glyph quads use layout 24");

// Writes the message if the caller gave a buffer, and returns false in every case so that a loader
// can report and leave in one statement. The format may use at most the two 32-bit values a and b.
bool Fail(char* error, size_t errorSize, const char* format, uint32_t a, uint32_t b = 0)
{
    if (error != nullptr && errorSize > 0)
        std::snprintf(error, errorSize, format, a, b);
    return false;
}

// A scaled measure as a whole number of pixels: finite scales past the int range are held at
// its ends.
int ScaledToInt(float value)
{
    // The bound is 2^31, as INT32_MAX itself has no exact float; converting a float at or past it
    // to int would be undefined. The self-comparison below is false for NaN alone, which gives 0.
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return value == value ? int(value) : 0;
}

// A zero-terminated text inside the image (offset 0: none).
bool TextAt(const uint8_t* image, uint32_t size, uint32_t offset, const char** text)
{
    *text = nullptr;
    // Offset 0 succeeds with a null text, so callers must handle null after a true result.
    if (offset == 0)
        return true;
    // The search for the terminator stops at the end of the image, so an unterminated text is
    // refused instead of being read past the end.
    if (offset >= size || std::memchr(image + offset, 0, size - offset) == nullptr)
        return false;
    *text = reinterpret_cast<const char*>(image + offset);
    return true;
}

// Converts an opacity to a byte, cutting off the fraction: 0.5 gives 127.5 and so 127. The negated
// test also sends NaN to 0, and values of 1 or more give 255.
uint8_t AlphaByte(float alpha)
{
    const float a = alpha * 255.0f;
    if (!(a > 0.0f))
        return 0;
    return a >= 255.0f ? 255 : uint8_t(a);
}

// Stores the number of each quad corner in the lowest bits of two colour bytes: bit 0 takes the
// low bit of the corner number and bit 16 the high bit. Corner 2, for example, gets bit 16 set and
// bit 0 clear. The other colour bits stay as they were.
void CornerIds(uint32_t colours[4])
{
    for (uint32_t corner = 0; corner < 4; ++corner)
        colours[corner] = (colours[corner] & ~0x00010001u) | (corner & 1) | ((corner >> 1) & 1) << 16;
}

// The order on which the binary search in FindGlyph depends. It compares the character alone, so
// with a stable sort the first of several glyphs for one character stays first, and that is the
// one found.
bool ByChar(const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; }

} // namespace

// Reset reads the pointers, m_textureId and m_ownsPageEntry before it sets them, so these fields
// must already hold values when the constructor body runs.
CFontKZ::CFontKZ() { Reset(); }

CFontKZ::~CFontKZ() { Reset(); }

// Gives back what the font owns and restores the defaults; the loaders, the constructor and the
// destructor all go through here. Glyph records and page entries that lie in the file image are
// not freed, just forgotten.
void CFontKZ::Reset()
{
    FreeFreeType();
    MM_FREE(m_name);
    m_name = nullptr;
    // Only LoadFromGlyphs makes its own page entry. It must be unregistered before its memory is
    // freed, or the register would keep a dangling pointer.
    if (m_ownsPageEntry && m_pageEntry != nullptr) {
        TPageEntry_Unregister(m_pageEntry);
        MM_FREE(m_pageEntry);
    }
    m_pageEntry = nullptr;
    m_ownsPageEntry = false;
    MM_FREE(m_glyphs);
    m_glyphs = nullptr;
    MM_FREE(m_glyphBlock);
    m_glyphBlock = nullptr;
    FreeTexture();
    m_size = 12.0f;
    m_ascenderOffset = 0;
    m_charset = 0;
    m_antialias = 0;
    m_bold = m_italic = false;
    m_first = 32;
    m_last = 128;
    m_scaleX = m_scaleY = 1.0f;
    m_texelInset = 0.0f;
    // An empty, reset font counts as loaded. The loaders therefore set this to false right after
    // Reset and back to true on success.
    m_loaded = true;
    m_spriteIndex = -1;
    m_pageWidth = m_pageHeight = 0;
    m_lineHeight = 0;
    m_glyphCount = 0;
}

// Reads a font record from the file image. Glyphs and the page entry are kept as pointers into the
// image, so the image must outlive the font or its next Reset.
bool CFontKZ::LoadFromChunk(uint32_t entry, const uint8_t* image, uint32_t imageSize, int dataVersion, char* error,
                            size_t errorSize)
{
    Reset();
    m_loaded = false;
    const bool hasAscender = dataVersion >= 17;
    const uint32_t fixedWords = hasAscender ? 12 : 11;
    // Subtracting before dividing avoids the overflow that entry + 4 * fixedWords could have. With
    // the ascender word, 12 words or 48 bytes must remain after the entry; without it, 44.
    if (entry >= imageSize || (imageSize - entry) / 4 < fixedWords)
        return Fail(error, errorSize, "the entry at offset %u lies outside the file", entry);
    auto word = [&](uint32_t i) { return Bytes_ReadU32(image + entry + 4 * i); };

    const char* family = nullptr;
    const char* assetName = nullptr;
    if (!TextAt(image, imageSize, word(0), &assetName))
        return Fail(error, errorSize, "the name at offset %u is not a text inside the file", word(0));
    if (!TextAt(image, imageSize, word(1), &family))
        return Fail(error, errorSize, "the family name at offset %u is not a text inside the file", word(1));

    // The size has two encodings. With the top bit set, the word is a float with its sign flipped:
    // 0xC1400000 becomes 0x41400000, which is 12.0. With the bit clear it is a plain integer, so
    // 12 also gives 12.0.
    const uint32_t sizeWord = word(2);
    if (sizeWord & 0x80000000u) {
        const uint32_t bits = sizeWord ^ 0x80000000u;
        float size;
        std::memcpy(&size, &bits, sizeof size);
        m_size = size;
    } else
        m_size = float(int32_t(sizeWord));
    m_bold = word(3) != 0;
    m_italic = word(4) != 0;
    // Three values are packed in this word: the first character in the low 16 bits, the charset in
    // the next 8 and the antialias level plus one in the top 8. A zero charset or antialias byte
    // keeps the default from Reset. For example 0x02010020 gives first 32, charset 1 and antialias
    // 1.
    const uint32_t range = word(5);
    m_first = int(range & 0xFFFF);
    if ((range >> 16) & 0xFF)
        m_charset = int((range >> 16) & 0xFF);
    if (range >> 24)
        m_antialias = int(range >> 24) - 1;
    m_last = int32_t(word(6));

    const uint32_t pageOffset = word(7);
    if (pageOffset != 0) {
        if (pageOffset >= imageSize || imageSize - pageOffset < sizeof(TPageEntry))
            return Fail(error, errorSize, "the texture-page entry at offset %u lies outside the file", pageOffset);
        // The entry belongs to the image; m_ownsPageEntry stays false, so Reset drops the pointer
        // without freeing it. The const_cast is needed because the member is a pointer to a
        // mutable entry.
        m_pageEntry = reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(image) + pageOffset);
        m_pageWidth = m_pageEntry->width;
        m_pageHeight = m_pageEntry->height;
    }
    uint32_t scaleBits[2] = {word(8), word(9)};
    std::memcpy(&m_scaleX, &scaleBits[0], sizeof(float));
    std::memcpy(&m_scaleY, &scaleBits[1], sizeof(float));
    // An infinite or NaN scale would spread into every measure and vertex position, so the load
    // stops here.
    for (int i = 0; i < 2; ++i)
        if (!std::isfinite(i == 0 ? m_scaleX : m_scaleY))
            return Fail(error, errorSize, "the scale word %u (0x%08x) is not a finite number", 8 + i, scaleBits[i]);
    uint32_t next = 10;
    if (hasAscender)
        m_ascenderOffset = int32_t(word(next++));

    // The count follows the optional ascender word, so it is word 11 with that word and word 10
    // without it; the glyph offsets start right after.
    const uint32_t count = word(next++);
    const uint32_t tableAt = entry + 4 * next;
    if ((imageSize - tableAt) / 4 < count)
        return Fail(error, errorSize, "%u glyph offsets do not fit in the file after offset %u", count, tableAt);
    // A font with no glyphs is accepted: the table stays null and FindGlyph is guarded by
    // m_glyphCount.
    if (count > 0) {
        m_glyphs = static_cast<const CFontGlyph**>(MM_ALLOC(sizeof(CFontGlyph*) * count, false));
        if (m_glyphs == nullptr)
            return Fail(error, errorSize, "no memory for %u glyphs", count);
    }
    int lineHeight = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Bytes_ReadU32(image + tableAt + 4 * i);
        if (at >= imageSize || imageSize - at < sizeof(CFontGlyph)) {
            MM_FREE(m_glyphs);
            m_glyphs = nullptr;
            return Fail(error, errorSize, "glyph %u at offset %u lies outside the file", i, at);
        }
        const auto* glyph = reinterpret_cast<const CFontGlyph*>(image + at);
        // The kerning pairs follow directly after the glyph record, so the space left behind the
        // record limits their number. The count is signed and is tested for negative values before
        // the conversion to unsigned.
        const int16_t pairs = glyph->kerningCount;
        if (pairs < 0 || (imageSize - at - sizeof(CFontGlyph)) / sizeof(CFontKerning) < uint32_t(pairs)) {
            MM_FREE(m_glyphs);
            m_glyphs = nullptr;
            return Fail(error, errorSize, "the kerning pairs of glyph %u (%u) run past the end of the file", i,
                        uint32_t(uint16_t(pairs)));
        }
        if (glyph->w < 0 || glyph->h < 0) {
            MM_FREE(m_glyphs);
            m_glyphs = nullptr;
            return Fail(error, errorSize, "glyph %u at offset %u has a negative size", i, at);
        }
        m_glyphs[i] = glyph;
        lineHeight = std::max(lineHeight, int(glyph->h));
    }
    // Lookups are binary searches: a table out of order in the file is put in order here.
    if (!std::is_sorted(m_glyphs, m_glyphs + count, ByChar))
        std::stable_sort(m_glyphs, m_glyphs + count, ByChar);
    // Set after all records have passed, so a load that fails in the loop leaves a count of 0 to
    // match the freed table.
    m_glyphCount = int(count);
    m_lineHeight = lineHeight;
    // The font is named after its family text, with an empty name when the record has none; the
    // asset name above is just checked for lying inside the file.
    m_name = String_Duplicate(family != nullptr ? family : "");
    m_loaded = true;
    return true;
}

// Builds a font from glyph specs on a texture that already exists. On success the font takes over
// the texture and frees it in Reset; on failure m_textureId is still -1, so the texture stays with
// the caller.
bool CFontKZ::LoadFromGlyphs(const char* name, float size, bool bold, int charset, int antialias, int first, int last,
                             const FontGlyphSpec* glyphs, int count, int textureId, float texelInset)
{
    Reset();
    m_loaded = false;
    // The texture must exist because its entry is dereferenced below without a further test.
    if (count <= 0 || glyphs == nullptr || !Texture_Exists(textureId))
        return false;
    m_glyphBlock = static_cast<uint8_t*>(MM_ALLOC(sizeof(CFontGlyph) * size_t(count), true));
    m_glyphs = static_cast<const CFontGlyph**>(MM_ALLOC(sizeof(CFontGlyph*) * size_t(count), false));
    auto* page = static_cast<TPageEntry*>(MM_ALLOC(sizeof(TPageEntry), true));
    // The page is not yet in a member, so it is freed here; the other two blocks are already in
    // members and go with the next Reset.
    if (m_glyphBlock == nullptr || m_glyphs == nullptr || page == nullptr) {
        MM_FREE(page);
        return false;
    }
    // The records live in one block while m_glyphs points into it, so sorting moves pointers and
    // leaves the records in place.
    auto* records = reinterpret_cast<CFontGlyph*>(m_glyphBlock);
    int lineHeight = 0;
    for (int i = 0; i < count; ++i) {
        const FontGlyphSpec& g = glyphs[i];
        records[i] = CFontGlyph{g.ch, g.x, g.y, g.w, g.h, g.shift, g.offset, 0};
        m_glyphs[i] = &records[i];
        lineHeight = std::max(lineHeight, int(g.h));
    }
    std::stable_sort(m_glyphs, m_glyphs + count, ByChar);
    // The page entry spans the whole texture with equal source, target and original sizes, so this
    // kind of font draws through the same page path as one from the file.
    const TextureEntry* texture = Texture_FindEntry(textureId);
    page->width = page->targetWidth = page->originalWidth = int16_t(texture->width);
    page->height = page->targetHeight = page->originalHeight = int16_t(texture->height);
    page->texture = int16_t(textureId);
    TPageEntry_Register(page);
    m_pageEntry = page;
    m_ownsPageEntry = true;
    m_pageWidth = texture->width;
    m_pageHeight = texture->height;
    m_textureId = textureId;
    m_name = String_Duplicate(name);
    m_size = size;
    m_bold = bold;
    m_charset = charset;
    m_antialias = antialias;
    m_first = first;
    m_last = last;
    m_glyphCount = count;
    m_lineHeight = lineHeight;
    m_texelInset = texelInset;
    m_loaded = true;
    return true;
}

// ---- lookup and measuring ----

const CFontGlyph* CFontKZ::FindGlyph(uint32_t ch) const
{
    // The first pass looks for the character itself and the second for kFontMissingGlyph. Null
    // comes back only when the font lacks both, so the glyph returned may have another ch than the
    // one asked for. Characters above 0xFFFF go straight to the second pass, as they cannot match
    // a ch.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ch <= 0xFFFF && m_glyphCount > 0) {
            const CFontGlyph* const* begin = m_glyphs;
            const CFontGlyph* const* end = begin + m_glyphCount;
            const CFontGlyph* const* it = std::lower_bound(
                begin, end, ch, [](const CFontGlyph* g, uint32_t c) { return uint32_t(g->ch) < c; });
            if (it != end && (*it)->ch == ch) {
                // Each glyph found passes through EnsureOnPage before the caller sees it, so other
                // code should get glyphs from here and not read m_glyphs itself.
                EnsureOnPage(*it);
                return *it;
            }
        }
        ch = kFontMissingGlyph;
    }
    return nullptr;
}

// Binary search in the pairs stored with the second glyph of a couple, keyed by the character
// before it. The pairs must ascend by ch. Null means no adjustment.
const CFontKerning* CFontKZ::FindKerning(uint32_t preceding, const CFontGlyph* glyph)
{
    if (glyph == nullptr || glyph->kerningCount <= 0)
        return nullptr;
    const CFontKerning* pairs = glyph->Kerning();
    int lo = 0, hi = glyph->kerningCount - 1;
    const int32_t key = int32_t(preceding);
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int32_t c = pairs[mid].ch;
        if (c == key)
            return &pairs[mid];
        if (c < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Gives the advance as stored, without m_scaleX, unlike GetTextWidth.
int CFontKZ::GetGlyphAdvance(uint32_t ch) const
{
    const CFontGlyph* glyph = FindGlyph(ch);
    return glyph != nullptr ? glyph->shift : 0;
}

// Adds up the scaled advances of a zero-terminated line; kerning takes no part, and characters
// without a glyph add nothing.
int CFontKZ::GetTextWidth(const uint32_t* line) const
{
    if (line == nullptr)
        return 0;
    int w = 0;
    for (; *line != 0; ++line) {
        const CFontGlyph* glyph = FindGlyph(*line);
        // The sum is cut to whole pixels after each glyph, not once at the end. At scale 1.5 two
        // advances of 5 give 7.5, cut to 7, then 14.5, cut to 14, where a single rounding would
        // give 15.
        if (glyph != nullptr)
            w = ScaledToInt(float(w) + float(glyph->shift) * m_scaleX);
    }
    return w;
}

int CFontKZ::GetLineHeight() const { return ScaledToInt(float(m_lineHeight) * m_scaleY); }

// The page entry takes precedence; m_textureId counts when there is none. A sprite font has
// neither and gives -1.
int CFontKZ::GetTextureId() const
{
    if (m_pageEntry != nullptr)
        return m_pageEntry->texture;
    return m_textureId;
}

int64_t CFontKZ::GetTexture() const
{
    if (m_pageEntry != nullptr)
        return TPageEntry_GetHandle(m_pageEntry);
    return m_textureId;
}

// Frees the texture taken over by LoadFromGlyphs. A font from the file keeps -1 here, so its
// shared page texture is left alone, and setting -1 afterwards makes a second call harmless.
void CFontKZ::FreeTexture()
{
    if (m_textureId >= 0)
        Texture_Free(m_textureId);
    m_textureId = -1;
}

// ---- drawing ----

template <bool kColours>
void CFontKZ::EmitLine(float x, float y, const uint32_t* line, float sx, float sy, float angle, bool transformed,
                       const uint32_t colours[4], float alpha) const
{
    if (line == nullptr)
        return;
    // A sprite font has no page texture of its own, so it must branch off before the texture test
    // below, which would end the call.
    if (m_spriteIndex >= 0) {
        EmitSpriteLine<kColours>(x, y, line, sx, sy, transformed ? angle : 0.0f, colours, alpha);
        return;
    }
    const int textureId = GetTextureId();
    if (!Texture_Exists(textureId))
        return;
    const TextureEntry* texture = Texture_FindEntry(textureId);
    GRTexture* gpu = texture->texture;
    const float invW = texture->invTextureWidth, invH = texture->invTextureHeight;
    const float pageX = m_pageEntry != nullptr ? float(m_pageEntry->x) : 0.0f;
    const float pageY = m_pageEntry != nullptr ? float(m_pageEntry->y) : 0.0f;
    const float inset = m_texelInset;
    const float z = GR_GetDrawDepth();
    const uint32_t alphaByte = uint32_t(AlphaByte(alpha)) << 24;
    const bool cornerIds = GRHook_GetCornerIdMode();

    // Angles within 0.001 degrees of zero take the axis-aligned path, which needs no sine or
    // cosine.
    const bool rotated = transformed && !(std::fabs(angle) < 0.001f);
    float c = 1.0f, s = 0.0f;
    if (rotated) {
        const float radians = angle * kPi / 180.0f;
        c = std::cos(radians);
        s = std::sin(radians);
    }
    // A positive ascender offset lifts the line: an offset of 3 at a vertical scale of 2 moves it
    // up by 6.
    y -= float(m_ascenderOffset) * sy;

    uint32_t quad[4];
    // With one colour the four corners are the same for every glyph, so they are worked out once
    // before the loop.
    if (!kColours) {
        quad[0] = quad[1] = quad[2] = quad[3] = (colours[0] & 0xFFFFFFu) | alphaByte;
        if (cornerIds)
            CornerIds(quad);
    }
    const float lineWidth = kColours ? float(GetTextWidth(line)) : 0.0f;
    float travelled = 0.0f; // advance along the line, kerning not counted

    float penX = x, penY = y;
    const CFontGlyph* previous = nullptr;
    for (; *line != 0; ++line) {
        const CFontGlyph* glyph = FindGlyph(*line);
        if (glyph == nullptr) {
            // Forgetting the previous glyph keeps kerning from being applied across a character
            // that was skipped.
            previous = nullptr;
            continue;
        }
        if (previous != nullptr && glyph->kerningCount > 0) {
            const CFontKerning* pair = FindKerning(previous->ch, glyph);
            if (pair != nullptr) {
                // The kerning moves the pen before the glyph is placed, along the direction of the
                // text. The y part is subtracted since y grows downwards: a positive angle turns
                // the line anticlockwise.
                penX += float(pair->amount) * sx * c;
                penY -= float(pair->amount) * sx * s;
            }
        }
        const float advance = float(glyph->shift) * sx;
        // Each glyph gets its slice of a gradient over the whole line. With advances 10 and 30 at
        // scale 1 the width is 40: the first glyph runs from 0 to 0.25, the second from 0.25 to 1.
        // The colours go clockwise from the top left, so the bottom edge blends from colours[3] to
        // colours[2]. A zero width would divide by zero and uses 0 instead.
        if (kColours) {
            const float t0 = lineWidth > 0.0f ? travelled / lineWidth : 0.0f;
            const float t1 = lineWidth > 0.0f ? (travelled + advance) / lineWidth : 0.0f;
            quad[0] = Colour_Merge(colours[0], colours[1], t0) | alphaByte;
            quad[1] = Colour_Merge(colours[0], colours[1], t1) | alphaByte;
            quad[2] = Colour_Merge(colours[3], colours[2], t1) | alphaByte;
            quad[3] = Colour_Merge(colours[3], colours[2], t0) | alphaByte;
            if (cornerIds)
                CornerIds(quad);
            travelled += advance;
        }

        // The quad takes in a border of one texel on each side of the glyph, hence the 2 added: a
        // glyph 10 wide is drawn from 12 texels. The source rectangle below starts one texel
        // earlier to match.
        const float gw = float(glyph->w + 2) * sx, gh = float(glyph->h + 2) * sy;
        float corners[8];
        if (!rotated) {
            float left, top;
            // A transformed line scales the one-texel border with the text; a plain line steps
            // back by exactly one pixel.
            if (transformed) {
                left = penX + float(glyph->offset - 1) * sx;
                top = penY - sy;
            } else {
                left = penX + float(glyph->offset) * sx - 1.0f;
                top = penY - 1.0f;
            }
            const float l = left - inset, t = top - inset, r = left + gw + inset, b = top + gh + inset;
            const float pts[8] = {l, t, r, t, r, b, l, b};
            std::memcpy(corners, pts, sizeof corners);
        } else {
            // The top left corner is found first, with the inset turned along with the text; the
            // others follow by stepping the width along (c, -s) and the height along (s, c).
            const float ox = float(glyph->offset) * sx;
            const float lx = penX + ox * c - 1.0f - inset * (c + s);
            const float ly = penY - ox * s - 1.0f - inset * (c - s);
            const float w = gw + 2.0f * inset, h = gh + 2.0f * inset;
            corners[0] = lx;
            corners[1] = ly;
            corners[2] = lx + w * c;
            corners[3] = ly - w * s;
            corners[4] = corners[2] + h * s;
            corners[5] = corners[3] + h * c;
            corners[6] = lx + h * s;
            corners[7] = ly + h * c;
        }
        // Glyph positions are relative to the page, so the page origin is added. The inset widens
        // the source by the same amount as it widens the quad before scaling to 0..1.
        const float srcX = pageX + float(glyph->x) - 1.0f, srcY = pageY + float(glyph->y) - 1.0f;
        const float u0 = (srcX - inset) * invW, v0 = (srcY - inset) * invH;
        const float u1 = (srcX + float(glyph->w + 2) + inset) * invW;
        const float v1 = (srcY + float(glyph->h + 2) + inset) * invH;

        // Space for one glyph at a time; when none is given the rest of the line is dropped, while
        // glyphs already written stay.
        auto* v = static_cast<GlyphVertex*>(GR_AllocVerts(pr_trianglelist, gpu, 24, 6));
        if (v == nullptr)
            return;
        // Two triangles share the diagonal from top left to bottom right: corners 0, 1, 2 and then
        // 2, 3, 0.
        v[0] = GlyphVertex{u0, v0, quad[0], corners[0], corners[1], z};
        v[1] = GlyphVertex{u1, v0, quad[1], corners[2], corners[3], z};
        v[2] = GlyphVertex{u1, v1, quad[2], corners[4], corners[5], z};
        v[3] = v[2];
        v[4] = GlyphVertex{u0, v1, quad[3], corners[6], corners[7], z};
        v[5] = v[0];

        penX += advance * c;
        penY -= advance * s;
        previous = glyph;
    }
}

void CFontKZ::DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) const
{
    // Plain lines use the font's own scales. The transformed calls below use the caller's scales
    // in their place, not multiplied with them.
    const uint32_t colours[4] = {colour, colour, colour, colour};
    EmitLine<false>(x, y, line, m_scaleX, m_scaleY, 0.0f, false, colours, alpha);
}

void CFontKZ::DrawLineColours(float x, float y, const uint32_t* line, uint32_t colour1, uint32_t colour2,
                              uint32_t colour3, uint32_t colour4, float alpha) const
{
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    EmitLine<true>(x, y, line, m_scaleX, m_scaleY, 0.0f, false, colours, alpha);
}

void CFontKZ::DrawLineTransformed(float x, float y, const uint32_t* line, float xScale, float yScale, float angle,
                                  uint32_t colour, float alpha) const
{
    const uint32_t colours[4] = {colour, colour, colour, colour};
    EmitLine<false>(x, y, line, xScale, yScale, angle, true, colours, alpha);
}

void CFontKZ::DrawLineTransformedColours(float x, float y, const uint32_t* line, float xScale, float yScale,
                                         float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                                         uint32_t colour4, float alpha) const
{
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    EmitLine<true>(x, y, line, xScale, yScale, angle, true, colours, alpha);
}

// ---- sprite fonts ----

bool CFontKZ::LoadFromSprite(int spriteIndex, const char* map, bool proportional, int separation)
{
    // Maps the characters of the text to the frames of the sprite in order. The font keeps the
    // sprite's index and not its pointer, and owns just its glyph records.
    Reset();
    m_loaded = false;
    const CSprite* sprite = Sprite_FindByIndex(spriteIndex);
    if (sprite == nullptr || sprite->m_pageEntries.empty() || map == nullptr)
        return false;
    m_name = String_Duplicate(sprite->m_name != nullptr ? sprite->m_name : "");
    m_spriteIndex = spriteIndex;

    std::vector<uint16_t> chars;
    bool hasSpace = false;
    for (const char* p = map; *p != '\0';) {
        const uint32_t c = UTF8_DecodeChar(&p);
        if (c == 0)
            break;
        chars.push_back(uint16_t(c));
        hasSpace = hasSpace || c == 32;
    }
    const int frames = std::max(sprite->m_frameCount, 0);
    // Characters beyond the last frame get no glyph, and frames beyond the last character stay
    // unused. A map without a space gets one extra glyph for it, so an empty map still gives a
    // font.
    const int used = std::min(int(chars.size()), frames);
    const int count = used + (hasSpace ? 0 : 1);
    if (count <= 0)
        return false;
    m_glyphBlock = static_cast<uint8_t*>(MM_ALLOC(sizeof(CFontGlyph) * size_t(count), true));
    m_glyphs = static_cast<const CFontGlyph**>(MM_ALLOC(sizeof(CFontGlyph*) * size_t(count), false));
    if (m_glyphBlock == nullptr || m_glyphs == nullptr)
        return false;
    auto* records = reinterpret_cast<CFontGlyph*>(m_glyphBlock);
    int widest = 0;
    for (int j = 0; j < used; ++j) {
        int left = 0, right = sprite->m_width;
        if (proportional && j < frames) {
            if (sprite->m_kind != SpriteKind_Vector && !sprite->m_pageEntries.empty()) {
                // A proportional glyph is as wide as the used part of its frame. With xOffset 4,
                // targetWidth 10 and separation 2 the advance is 12 and the offset -4, which puts
                // the used part at the pen. Without proportional, a sprite 32 wide advances 34
                // with offset 0.
                const TPageEntry* e = sprite->GetPageEntry(j);
                left = e != nullptr ? e->xOffset : 0;
                right = left + (e != nullptr ? e->targetWidth : sprite->m_width);
            } else {
                const SpriteRect box = sprite->GetFrameBounds(j);
                left = box.left;
                right = box.right;
            }
        }
        const int shift = separation + right - left;
        // For sprite fonts the w field holds the frame number, not a width; EmitSpriteLine passes
        // it on as the frame to draw.
        records[j] = CFontGlyph{chars[size_t(j)], 0, 0, int16_t(j), int16_t(sprite->m_height), int16_t(shift),
                                int16_t(-left),   0};
        if (chars[size_t(j)] != 32)
            widest = std::max(widest, shift);
    }
    // The added space is as wide as the widest advance. Its frame number lies past the mapped
    // frames, which does no harm because EmitSpriteLine skips character 32 when drawing.
    if (!hasSpace)
        records[used] = CFontGlyph{32, 0, 0, int16_t(used), int16_t(sprite->m_height), int16_t(widest), 0, 0};
    int lineHeight = 0;
    for (int j = 0; j < count; ++j) {
        m_glyphs[j] = &records[j];
        lineHeight = std::max(lineHeight, int(records[j].h));
    }
    std::stable_sort(m_glyphs, m_glyphs + count, ByChar);
    m_glyphCount = count;
    m_lineHeight = lineHeight;
    m_first = m_glyphs[0]->ch;
    m_last = m_first + count;
    m_loaded = true;
    return true;
}

template <bool kColours>
void CFontKZ::EmitSpriteLine(float x, float y, const uint32_t* line, float sx, float sy, float angle,
                             const uint32_t colours[4], float alpha) const
{
    // The sprite is looked up again for each line, so a font whose sprite has gone draws nothing.
    CSprite* sprite = Sprite_FindByIndex(m_spriteIndex);
    if (sprite == nullptr)
        return;
    y -= float(m_ascenderOffset) * sy;
    float pen = x;
    for (; *line != 0; ++line) {
        const CFontGlyph* glyph = FindGlyph(*line);
        if (glyph == nullptr)
            continue;
        if (glyph->ch != 32) {
            const float gx = pen + float(glyph->offset) * sx;
            // The four corner colours go to each glyph unchanged, so the gradient repeats per
            // character instead of running over the line as in EmitLine.
            if (kColours) {
                sprite->DrawGeneral(glyph->w, 0.0f, 0.0f, float(sprite->m_width), float(sprite->m_height), gx, y, sx,
                                    sy, angle, colours, alpha);
            } else
                sprite->Draw(float(glyph->w), gx, y, sx, sy, angle, colours[0], alpha);
        }
        // Spaces move the pen too, though nothing is drawn for them.
        pen += float(glyph->shift) * sx;
    }
}
