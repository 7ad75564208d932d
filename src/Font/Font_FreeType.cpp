// Fonts rendered through FreeType: loading a font file into a glyph table with metrics and
// kerning, and the glyph page, a texture of equal cells into which glyphs are rendered on first
// use. When every cell is taken, the cell assigned longest ago is given to the new glyph.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Variable_BuiltIn.h"
#include "Support/Support_Frame.h"
#include "Font/Font_Class.h"
#include "Font/Font_FreeType.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"

// Loads a font file through FreeType into a glyph table and renders the glyph images later, one at
// a time, as text needs them. CFontKZ::LoadFreeType builds the records with metrics and kerning,
// then a GlyphCache whose page starts out blank. EnsureOnPage is the way in for a glyph about to
// be used: it stamps the cell the glyph holds or has AllocSlot take one and render into it. A
// record's x and y are the link between the two sides, with -1, -1 meaning that the glyph has no
// cell. The face reads from the file bytes and the cache renders through the face, so FreeFreeType
// tears them down in the order cache, face, bytes.
int32_t g_FontTexturePageSize = 1024;

namespace {

// One library instance shared by every FreeType font; null means not initialised yet.
FT_Library s_library = nullptr;
bool s_antialias = true;

// 26.6 fixed point rounded up to whole pixels (arithmetic shift).
int Ceil64(FT_Pos v) { return int((v + 63) >> 6); }

// White with zero alpha. Rendering only ever changes the alpha byte, so the colour under a glyph's
// edge stays white.
constexpr uint32_t kBlank = 0x00FFFFFFu;

} // namespace

// One cell of the page. Its position is fixed by Init; only the glyph in it, the frame stamp and
// the links change.
struct GlyphSlot
{
    // The links order cells by when they were assigned, not by when they were last used: stamping
    // `frame` does not move a cell in the list.
    GlyphSlot* next;
    GlyphSlot* previous;
    // Null until the cell is first assigned.
    CFontGlyph* glyph;
    int x, y;
    uint32_t frame; // the frame number of the glyph's last use
};

// The page and its cells. The list runs through pointers into `slots`, so that vector must not be
// resized or copied elsewhere once Init has linked it.
struct GlyphCache
{
    GlyphSlot* head = nullptr; // assigned last
    GlyphSlot* tail = nullptr; // assigned longest ago
    std::vector<GlyphSlot> slots;
    int textureId = -1;
    // Borrowed from the font, which must keep it open as long as glyphs may still be rendered.
    FT_Face face = nullptr;
    int cellWidth = 0, cellHeight = 0;
    int pageWidth = 0, pageHeight = 0;
    int ascender = 0; // pixels
    int perRow = 1;   // cells in a row of the page
    bool antialias = true;
    int flushes = 0; // batches drawn because a cell in use this frame was reassigned

    bool Init(int width, int height, FT_Face f, int characters, bool aa);
    // Gives the glyph a cell and renders it there.
    void AllocSlot(CFontGlyph* glyph, uint32_t frame);
    // The cell a glyph on the page holds, found from its position.
    GlyphSlot* SlotAt(const CFontGlyph* glyph);
};

bool Font_InitFreeType()
{
    // Repeated calls are cheap, so each font load can simply call this first.
    if (s_library != nullptr)
        return true;
    const FT_Error error = FT_Init_FreeType(&s_library);
    if (error != 0) {
        g_DebugConsole->Output("Error while initialising FreeType %d\n", int(error));
        // Left null so that the next font load tries again.
        s_library = nullptr;
        return false;
    }
    return true;
}

// Only stores the setting. LoadFreeType does not read it but goes by its own `antialias` argument.
void Font_SetAddAntialias(bool on) { s_antialias = on; }
bool Font_GetAddAntialias() { return s_antialias; }

// Lays out the cells from the face's current size, so the size must be set before. Cells are as
// wide as the widest advance and as high as a line, with a two-pixel gap between them and at the
// page's top and left edges.
bool GlyphCache::Init(int width, int height, FT_Face f, int characters, bool aa)
{
    face = f;
    antialias = aa;
    pageWidth = width;
    pageHeight = height;
    cellWidth = std::max(1, Ceil64(f->size->metrics.max_advance));
    cellHeight = std::max(1, Ceil64(f->size->metrics.height));
    ascender = Ceil64(f->size->metrics.ascender);
    const int64_t across = std::max(0, (width - 4) / (cellWidth + 2));
    const int64_t down = std::max(0, (height - 4) / (cellHeight + 2));
    // At least one cell, even when none fits, so that `head` and `tail` are valid; AllocSlot clips
    // what it writes to the page.
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>(characters, across * down));
    std::vector<uint32_t> blank(size_t(width) * size_t(height), kBlank);
    textureId = Texture_CreateFromPixels(width, height, blank.data(), uint32_t(blank.size() * 4));
    if (textureId < 0)
        return false;
    slots.assign(size_t(count), GlyphSlot{});
    int x = 2, y = 2;
    for (size_t i = 0; i < slots.size(); ++i) {
        GlyphSlot& slot = slots[i];
        slot.x = x;
        slot.y = y;
        slot.previous = i > 0 ? &slots[i - 1] : nullptr;
        slot.next = i + 1 < slots.size() ? &slots[i + 1] : nullptr;
        x += cellWidth + 2;
        // Wraps when another cell would cross the right edge. This can fit one more than `across`:
        // with a width of 128 and cells of 12, `across` is 124 / 14 = 8, but a ninth cell at x =
        // 114 ends at 126. SlotAt therefore relies on `perRow` as counted here, not on `across`.
        if (x > width - cellWidth) {
            if (y == 2)
                perRow = int(i) + 1;
            x = 2;
            y += cellHeight + 2;
        }
    }
    // The first row was never filled, so the wrap above did not set `perRow`.
    if (y == 2)
        perRow = int(slots.size());
    head = &slots.front();
    tail = &slots.back();
    return true;
}

// Inverts the layout made by Init. With cells 12 wide and 9 in a row, x = 30 in the second row is
// column 28 / 14 = 2, index 1 * 9 + 2 = 11. Positions below 2 belong to no cell, which is how the
// space at 0, 0 gets null.
GlyphSlot* GlyphCache::SlotAt(const CFontGlyph* glyph)
{
    const int column = (glyph->x - 2) / (cellWidth + 2);
    const int row = (glyph->y - 2) / (cellHeight + 2);
    const int64_t index = int64_t(row) * perRow + column;
    if (glyph->x < 2 || glyph->y < 2 || column >= perRow || index >= int64_t(slots.size()))
        return nullptr;
    GlyphSlot* slot = &slots[size_t(index)];
    // The position alone is not enough; the cell must also name this very glyph.
    return slot->glyph == glyph ? slot : nullptr;
}

void GlyphCache::AllocSlot(CFontGlyph* glyph, uint32_t frame)
{
    // The tail is the cell assigned longest ago. Cells not yet used are also taken from this end,
    // so the page fills from its last cell backwards.
    GlyphSlot* slot = tail;
    // With a single cell, head and tail are the same and there is nothing to relink.
    if (slot != head) {
        tail = slot->previous;
        tail->next = nullptr;
        slot->previous = nullptr;
        slot->next = head;
        head->previous = slot;
        head = slot;
    }
    if (slot->glyph != nullptr) {
        // Quads of this frame still queued may sample the old image; earlier frames' are drawn.
        if (slot->frame == frame) {
            GR_FlushBatch();
            ++flushes;
        }
        // Marks the displaced glyph as off the page, so its next use goes through AllocSlot again
        // instead of showing the new glyph's image.
        slot->glyph->x = -1;
        slot->glyph->y = -1;
    }
    glyph->x = int16_t(slot->x);
    glyph->y = int16_t(slot->y);
    slot->glyph = glyph;
    slot->frame = frame;

    GRTexture* texture = Texture_GetGPUTexture(textureId);
    if (texture == nullptr || texture->pixels == nullptr)
        return;
    // A cell that does not fit on the page (a page smaller than one cell) is never written.
    const int cw = std::min(cellWidth, pageWidth - slot->x), ch = std::min(cellHeight, pageHeight - slot->y);
    if (cw <= 0 || ch <= 0)
        return;
    uint32_t* page = texture->pixels;
    const size_t stride = size_t(texture->width);
    // Clears the whole cell first, since a smaller glyph would otherwise leave parts of the
    // previous one around it.
    for (int y = 0; y < ch; ++y)
        std::fill_n(page + size_t(slot->y + y) * stride + size_t(slot->x), cw, kBlank);
    const FT_UInt index = FT_Get_Char_Index(face, glyph->ch);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        // Puts the baseline at the same height in every cell: with an ascender of 15 and a bitmap
        // top of 11 the image starts at row 4. A glyph reaching above the ascender starts at row
        // 0. The left bearing is not applied here, as the record's `offset` carries it.
        const int top = std::max(0, ascender - face->glyph->bitmap_top);
        const int rows = std::min(int(bitmap.rows), ch - top);
        const int columns = std::min(int(bitmap.width), cw);
        for (int y = 0; y < rows; ++y) {
            const uint8_t* in = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
            uint32_t* out = page + size_t(slot->y + top + y) * stride + size_t(slot->x);
            for (int x = 0; x < columns; ++x) {
                // Each format is brought to the range 0 to 255; a pixel mode not listed stays
                // clear.
                uint32_t alpha = 0;
                switch (bitmap.pixel_mode) {
                // One bit per pixel, leftmost in the high bit: x = 10 tests 0x20 of byte 1.
                case FT_PIXEL_MODE_MONO: alpha = (in[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0; break;
                case FT_PIXEL_MODE_GRAY:
                    alpha = bitmap.num_grays > 1 ? uint32_t(in[x]) * 255 / uint32_t(bitmap.num_grays - 1) : in[x];
                    break;
                // Four pixels to a byte, and 3 * 85 = 255; the next case has two to a byte, and 15
                // * 17 = 255.
                case FT_PIXEL_MODE_GRAY2: alpha = ((in[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85; break;
                case FT_PIXEL_MODE_GRAY4: alpha = ((in[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17; break;
                default: break;
                }
                out[x] = kBlank | alpha << 24;
            }
        }
    }
    // Uploads the whole cell rather than just the glyph's rectangle, because the clearing has to
    // reach the texture too.
    GR_UpdateTextureRegion(texture, slot->x, slot->y, cw, ch);
}

namespace {

// Pairs of glyph indices the face's 'kern' table lists (format 0 subtables), or false when the
// face has no such table to read (then every pair has to be asked).
bool KernTablePairs(FT_Face face, std::vector<std::pair<FT_UInt, FT_UInt>>* pairs)
{
    FT_ULong length = 0;
    // With a null buffer this call only asks for the table's length.
    if (!FT_IS_SFNT(face) || FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4)
        return false;
    std::vector<uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0)
        return false;
    // Big-endian read that gives 0 past the end, so a truncated table cannot be read out of
    // bounds.
    auto u16 = [&](size_t at) { return at + 2 <= table.size() ? uint32_t(table[at]) << 8 | table[at + 1] : 0u; };
    if (u16(0) != 0)
        return false; // the Apple layout: ask FreeType pair by pair
    const uint32_t subtables = u16(2);
    size_t at = 4;
    for (uint32_t t = 0; t < subtables && at + 6 <= table.size(); ++t) {
        const uint32_t subLength = u16(at + 2), coverage = u16(at + 4);
        // The low bit of the coverage marks horizontal kerning and its high byte is the subtable
        // format.
        const bool horizontal = (coverage & 1) != 0, format0 = (coverage >> 8) == 0;
        if (horizontal && format0 && at + 14 <= table.size()) {
            const uint32_t n = u16(at + 6);
            for (uint32_t i = 0; i < n; ++i) {
                // Pairs start after a 6-byte subtable header and 8 bytes of counts and search
                // fields. Each takes 6 bytes: left glyph, right glyph, amount. The amount is
                // skipped because FreeType is asked for the scaled one.
                const size_t p = at + 14 + size_t(i) * 6;
                if (p + 6 > table.size())
                    break;
                pairs->emplace_back(u16(p), u16(p + 2));
            }
        }
        // A length shorter than the subtable's own header cannot lead to the next one.
        if (subLength < 6)
            break;
        at += subLength;
    }
    return true;
}

} // namespace

// `m_loaded` turns true only at the very end, so each early return leaves the font not loaded,
// though its name, size and style stay set.
bool CFontKZ::LoadFreeType(const char* fileName, float size, bool bold, bool italic, int first, int last,
                           bool antialias)
{
    Reset();
    m_loaded = false;
    m_name = String_Duplicate(fileName != nullptr ? fileName : "");
    m_size = size;
    m_bold = bold;
    m_italic = italic;
    m_charset = 0;
    m_first = first >= 0 ? first : 0;
    m_last = last < 256 ? last : 255;
    m_antialias = antialias ? 3 : 0;
    if (!Font_InitFreeType() || fileName == nullptr)
        return false;

    size_t fileSize = 0;
    m_fileBytes = LoadSave_LoadFromSaveArea(fileName, &fileSize);
    if (m_fileBytes == nullptr)
        m_fileBytes = LoadSave_LoadFromProgramDir(fileName, &fileSize);
    if (m_fileBytes == nullptr) {
        g_DebugConsole->Output("FreeType :: unable to find font file %s\n", fileName);
        return false;
    }
    FT_Face face = nullptr;
    // FreeType does not copy a memory face's data, so `m_fileBytes` has to outlive the face.
    FT_Error e = FT_New_Memory_Face(s_library, m_fileBytes, FT_Long(fileSize), 0, &face);
    if (e != 0) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(e), int(e),
                               fileName);
        FreeFreeType();
        return false;
    }
    // Stored before the next checks so that FreeFreeType closes the face when one of them fails.
    m_face = face;
    // The negated test also refuses NaN. The size is passed in 1/64 points: 12 becomes 768, which
    // at 96 dpi is 16 pixels. For a size out of range FreeType is not called and the message shows
    // error 0.
    if (!(size > 0.0f) || size > 4096.0f || (e = FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64.0f), 96, 96)) != 0) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(e), int(e));
        FreeFreeType();
        return false;
    }
    if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
        g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                               unsigned(e), int(e));
        FreeFreeType();
        return false;
    }

    // The face's characters below U+10000 in its order (increasing codes).
    std::vector<uint32_t> codes;
    std::vector<FT_UInt> indices;
    // Counts the characters above U+FFFF as well, although they get no record; it only feeds the
    // choice of page size.
    int walked = 0;
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
        ++walked;
        if (c < 0x10000) {
            codes.push_back(uint32_t(c));
            indices.push_back(index);
        }
    }

    // Kerning: the pair (p, c) with p before c, kept on c's glyph keyed by p.
    std::vector<std::vector<CFontKerning>> kerning(codes.size());
    // Asking for every pair grows with the square of the character count, so the table's own list
    // is used to narrow the questions where it can be read.
    if (FT_HAS_KERNING(face)) {
        auto ask = [&](size_t pi, size_t ci) {
            FT_Vector delta{};
            if (FT_Get_Kerning(face, indices[pi], indices[ci], FT_KERNING_DEFAULT, &delta) == 0 && delta.x != 0)
                kerning[ci].push_back(CFontKerning{int16_t(codes[pi]), int16_t(Ceil64(delta.x))});
        };
        std::vector<std::pair<FT_UInt, FT_UInt>> listed;
        if (KernTablePairs(face, &listed)) {
            // Only listed pairs can have an amount; ask those (in the order of the codes).
            std::vector<std::vector<size_t>> byGlyph(face->num_glyphs > 0 ? size_t(face->num_glyphs) : 0);
            for (size_t i = 0; i < indices.size(); ++i)
                if (indices[i] < byGlyph.size())
                    byGlyph[indices[i]].push_back(i);
            // For each character, the positions of the characters to ask about as its predecessor.
            // Several codes can share one glyph index, so one listed pair may stand for several
            // character pairs.
            std::vector<std::vector<size_t>> before(codes.size());
            // The same pair may occur in more than one subtable; without this its kerning would be
            // stored twice.
            std::sort(listed.begin(), listed.end());
            listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
            for (const auto& [left, right] : listed) {
                if (left >= byGlyph.size() || right >= byGlyph.size())
                    continue;
                for (size_t pi : byGlyph[left])
                    for (size_t ci : byGlyph[right])
                        if (pi < ci)
                            before[ci].push_back(pi);
            }
            for (size_t ci = 0; ci < codes.size(); ++ci) {
                // Keeps each kerning list in the order of the codes, as the pair-by-pair loops
                // below do by themselves.
                std::sort(before[ci].begin(), before[ci].end());
                for (size_t pi : before[ci])
                    ask(pi, ci);
            }
        } else
            for (size_t ci = 0; ci < codes.size(); ++ci)
                for (size_t pi = 0; pi < ci; ++pi)
                    ask(pi, ci);
    }

    // One more than the characters, for the space record added first.
    const int count = int(codes.size()) + 1;
    m_ownedRecords = static_cast<CFontGlyph**>(MM_ALLOC(sizeof(CFontGlyph*) * size_t(count), true));
    m_glyphs = static_cast<const CFontGlyph**>(MM_ALLOC(sizeof(CFontGlyph*) * size_t(count), false));
    if (m_ownedRecords == nullptr || m_glyphs == nullptr) {
        FreeFreeType();
        return false;
    }
    const FT_Size_Metrics& metrics = face->size->metrics;
    auto addRecord = [&](uint32_t ch, FT_UInt glyphIndex, const std::vector<CFontKerning>& pairs, bool space) {
        auto* record = static_cast<CFontGlyph*>(
            MM_ALLOC(sizeof(CFontGlyph) + sizeof(CFontKerning) * pairs.size(), true));
        if (record == nullptr)
            return false;
        // Registered at once, so FreeFreeType releases it if a later record fails.
        m_ownedRecords[m_ownedRecordCount++] = record;
        record->ch = uint16_t(ch);
        if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& g = face->glyph->metrics;
            record->shift = int16_t(Ceil64(face->glyph->advance.x));
            if (!space) {
                record->w = int16_t(Ceil64(g.width));
                // Measured from the ascender line down to the glyph's bottom, matching where
                // AllocSlot places the image: height 10, bearing 8 and ascender 15 give 17 rows, 7
                // empty and 10 of ink.
                record->h = int16_t(std::max(0, Ceil64(g.height - g.horiBearingY + metrics.ascender)));
                record->offset = int16_t(Ceil64(g.horiBearingX));
            }
        }
        // -1 makes the first use render the glyph. The space gets 0, 0 and so counts as placed,
        // never taking a cell.
        record->x = record->y = space ? 0 : -1;
        // Limited to what the 16-bit field can hold; pairs beyond that are dropped.
        record->kerningCount = int16_t(std::min<size_t>(pairs.size(), 32767));
        if (record->kerningCount > 0)
            std::memcpy(record + 1, pairs.data(), sizeof(CFontKerning) * size_t(record->kerningCount));
        return true;
    };
    static const std::vector<CFontKerning> kNone;
    if (!addRecord(32, FT_Get_Char_Index(face, 32), kNone, true)) {
        FreeFreeType();
        return false;
    }
    for (size_t i = 0; i < codes.size(); ++i)
        if (!addRecord(codes[i], indices[i], kerning[i], false)) {
            FreeFreeType();
            return false;
        }
    for (int i = 0; i < m_ownedRecordCount; ++i)
        m_glyphs[i] = m_ownedRecords[i];
    // Stable, so the space added first stays ahead of the face's own character 32.
    // `m_ownedRecords` keeps its order of creation and is the list used for freeing.
    std::stable_sort(m_glyphs, m_glyphs + m_ownedRecordCount,
                     [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
    m_glyphCount = m_ownedRecordCount;
    m_lineHeight = Ceil64(metrics.height);

    // The page: halved while it would hold more than four cells per character.
    const int64_t area = int64_t(Ceil64(metrics.height) + 4) * int64_t(Ceil64(metrics.max_advance) + 4);
    const int64_t k = int64_t(walked) + 1;
    int64_t t = std::clamp<int64_t>(g_FontTexturePageSize, 16, kGRMaxTextureSize);
    // With a page of 1024, a cell area of 400 and k = 96, the limit is 384 cells: 1024 would hold
    // 2621 and 512 would hold 655, so the side ends at 256, which holds 163.
    while (t > 16 && area > 0 && t * t / area > 4 * k)
        t /= 2;
    m_cache = new GlyphCache;
    if (!m_cache->Init(int(t), int(t), face, int(k), antialias)) {
        FreeFreeType();
        return false;
    }
    m_textureId = m_cache->textureId;
    m_texelInset = 0.0f;
    m_scaleX = m_scaleY = 1.0f;
    m_loaded = true;
    return true;
}

// Also the clean-up for a load that failed halfway: it handles a missing cache or face, and it
// clears what it frees so that a second call finds nothing to release twice.
void CFontKZ::FreeFreeType()
{
    if (m_cache != nullptr) {
        // The page's texture, unless FreeTexture already let it go (its id may name another
        // texture by now).
        if (m_textureId >= 0 && m_textureId == m_cache->textureId) {
            Texture_Free(m_textureId);
            m_textureId = -1;
        }
        delete m_cache;
        m_cache = nullptr;
    }
    // The face goes before `m_fileBytes`, which it still reads from.
    if (m_face != nullptr)
        FT_Done_Face(m_face);
    m_face = nullptr;
    for (int i = 0; i < m_ownedRecordCount; ++i)
        MM_FREE(m_ownedRecords[i]);
    MM_FREE(m_ownedRecords);
    m_ownedRecords = nullptr;
    m_ownedRecordCount = 0;
    MM_FREE(m_fileBytes);
    m_fileBytes = nullptr;
}

void CFontKZ::EnsureOnPage(const CFontGlyph* glyph) const
{
    if (m_cache == nullptr || glyph == nullptr)
        return;
    // The number is only compared for equality with earlier stamps, so no ordering with other
    // memory is needed.
    const uint32_t frame = g_FramesFinished.load(std::memory_order_relaxed);
    // The space also takes this branch; SlotAt finds no cell for it and nothing is stamped.
    if (glyph->x != -1 || glyph->y != -1) {
        // On the page already: the use stamps its cell.
        if (GlyphSlot* slot = m_cache->SlotAt(glyph))
            slot->frame = frame;
        return;
    }
    // FreeType records belong to the font, which changes them as they move on and off the page.
    m_cache->AllocSlot(const_cast<CFontGlyph*>(glyph), frame);
}

int CFontKZ::GetGlyphPageFlushes() const { return m_cache != nullptr ? m_cache->flushes : 0; }

int CFontKZ::GetGlyphPageSize() const { return m_cache != nullptr ? m_cache->pageWidth : 0; }
// May be lower than the number of glyphs, in which case cells are reassigned as text needs them.
int CFontKZ::GetGlyphSlotCount() const { return m_cache != nullptr ? int(m_cache->slots.size()) : 0; }
