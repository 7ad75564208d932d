// Fonts added at run time: TrueType faces through FreeType with their glyph page, and fonts cut
// from a sprite's frames. The face is DejaVu Sans (fonts-dejavu-core, installed by scripts/setup).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Variable_BuiltIn.h"
#include "Debug/Debug_Overlay.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Graphics.h"
#include "Font/Font_Class.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Sprite/Sprite_Class.h"
#include "Function/Function_Sprite.h"
#include "Sprite/Sprite_Main.h"
#include "support/FileAreas.h"

namespace {

// SetUp reads this path twice: it copies the bytes into the game area for Font_Add to find, and
// opens the same file with FreeType directly for the reference numbers.
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMonoFace = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Keeps a FreeType library and face of its own beside the font module, so expected advances and
// kerning come from FreeType instead of constants. Tests may change the page size and the
// anti-aliasing setting, which outlive a font; TearDown puts both back for the next test.
class FreeTypeFont : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* path : {kFace, kMonoFace}) {
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in.good()) << path << " is missing: scripts/setup installs fonts-dejavu-core";
            std::stringstream bytes;
            bytes << in.rdbuf();
            m_areas.Write(std::string("game/") + (path == kFace ? "sans.ttf" : "mono.ttf"), bytes.str());
        }
        Font_Init();
        Sprite_Init();
        // Saved before a test writes its own page size, because TearDown restores from it.
        m_pageSize = g_FontTexturePageSize;
        Font_SetAddAntialias(true);
        ASSERT_EQ(FT_Init_FreeType(&m_library), 0);
        ASSERT_EQ(FT_New_Face(m_library, kFace, 0, &m_face), 0);
    }
    void TearDown() override
    {
        // The face goes before its library: FT_Done_FreeType also destroys the faces opened
        // through it, so the reverse order would release the face twice.
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
        g_FontTexturePageSize = m_pageSize;
        Font_SetAddAntialias(true);
        Font_FreeAll();
        Sprite_FreeAll();
    }
    // FreeType's own answer for a character at `points`.
    int Advance(uint32_t ch, int points)
    {
        // FreeType takes sizes in 64ths of a point, and a width of 0 means the same as the height.
        // At 96 dpi, 12 points are 12 * 96 / 72 = 16 pixels. The size stays set on the shared
        // m_face, so a test that reads other values from it must set its own size first.
        FT_Set_Char_Size(m_face, 0, points * 64, 96, 96);
        FT_Load_Char(m_face, ch, FT_LOAD_DEFAULT);
        // The advance is in 64ths of a pixel and is rounded up: 656, or 10.25 pixels, gives 719 >>
        // 6 = 11.
        return int((m_face->glyph->advance.x + 63) >> 6);
    }
    static const GRTexture* Page(const CFontKZ* font) { return Texture_GetGPUTexture(font->GetTextureId()); }
    // The alpha values inside a glyph's cell.
    static std::set<uint32_t> CellAlphas(const CFontKZ* font, const CFontGlyph* glyph)
    {
        // The glyph must have a cell at this moment. Without one its x is -1 and the index below
        // would point at the wrong pixels, so callers fetch it with FindGlyph just before.
        std::set<uint32_t> alphas;
        const GRTexture* page = Page(font);
        // The page is one row-major array whose stride is its width, and alpha is the top byte of
        // each 32-bit pixel.
        for (int y = 0; y < glyph->h; ++y)
            for (int x = 0; x < glyph->w; ++x)
                alphas.insert(page->pixels[size_t(glyph->y + y) * size_t(page->width) + size_t(glyph->x + x)] >> 24);
        return alphas;
    }

    TestFileAreas m_areas;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    // TearDown also runs after a SetUp that stopped early, and then writes this value back instead
    // of a saved one.
    int32_t m_pageSize = 1024;
};

TEST_F(FreeTypeFont, GlyphsCarryFreeTypesMetricsAndTheReportedRange)
{
    // Both ends of the range lie outside what is reported: -5 comes back as 0 and 300 as 255.
    const int index = Font_Add("sans.ttf", 12, true, false, -5, 300);
    ASSERT_GE(index, 0);
    const CFontKZ* font = Font_FindByIndex(index);
    EXPECT_STREQ(font->GetFontName(), "sans.ttf");
    EXPECT_EQ(font->GetFirst(), 0);
    EXPECT_EQ(font->GetLast(), 255);
    EXPECT_TRUE(font->IsBold());
    // The resource name is built from the index, so index 0 would be "__newfont0", while the font
    // name above stays the file name.
    EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
    // U+0416 lies above the reported last character, 255, and the space has no ink; both must
    // still measure as FreeType does. The font is bold, yet its advances are compared with those
    // of the plain face.
    for (uint32_t ch : {uint32_t('A'), uint32_t('g'), uint32_t(0x416), uint32_t(' ')})
        EXPECT_EQ(font->GetGlyphAdvance(ch), Advance(ch, 12)) << ch;
    // Every character of the face is there, whatever the range; one without a glyph measures as
    // U+25AF.
    EXPECT_NE(font->FindGlyph(0x416), nullptr);
    EXPECT_EQ(font->GetGlyphAdvance(0xE123), Advance(0x25AF, 12));
    // Text is passed as code points ended by a zero, and its width is the sum of the advances.
    const uint32_t line[] = {'H', 'i', '!', 0};
    EXPECT_EQ(font->GetTextWidth(line), Advance('H', 12) + Advance('i', 12) + Advance('!', 12));

    EXPECT_EQ(Font_Add("nothing.ttf", 12, false, false, 32, 127), -1);
    m_areas.Write("game/broken.ttf", "not a font");
    EXPECT_EQ(Font_Add("broken.ttf", 12, false, false, 32, 127), -1);
    // Neither failed call may leave an entry behind, so the font added first is still the last
    // one.
    EXPECT_EQ(Font_GetCount(), index + 1);
}

TEST_F(FreeTypeFont, KerningIsKeptOnTheRightGlyphKeyedByTheLeftOne)
{
    const int index = Font_Add("sans.ttf", 24, false, false, 32, 127);
    const CFontKZ* font = Font_FindByIndex(index);
    ASSERT_NE(font, nullptr);
    // Kerning is scaled to the face's current size, so m_face needs the same 24 points as the
    // added font before the two can be compared.
    FT_Set_Char_Size(m_face, 0, 24 * 64, 96, 96);
    FT_Vector delta{};
    ASSERT_EQ(FT_Get_Kerning(m_face, FT_Get_Char_Index(m_face, 'A'), FT_Get_Char_Index(m_face, 'V'), FT_KERNING_DEFAULT,
                             &delta),
              0);
    ASSERT_NE(delta.x, 0) << "the face kerns A and V";
    const CFontKerning* pair = CFontKZ::FindKerning('A', font->FindGlyph('V'));
    ASSERT_NE(pair, nullptr);
    // The same rounding as for advances, here on a negative number: -128, two pixels to the left,
    // gives -65 >> 6 = -2. A fraction moves towards zero: -100 gives -37 >> 6 = -1.
    EXPECT_EQ(pair->amount, int16_t((delta.x + 63) >> 6));
    // Only pairs whose left character has the lower code are kept.
    EXPECT_EQ(CFontKZ::FindKerning('V', font->FindGlyph('A')), nullptr);

    // Every pair of printable ASCII characters agrees with FreeType: present exactly when it has
    // an amount, keyed by the lower code.
    for (uint32_t right = 33; right < 127; ++right)
        for (uint32_t left = 33; left < right; ++left) {
            FT_Vector d{};
            FT_Get_Kerning(m_face, FT_Get_Char_Index(m_face, left), FT_Get_Char_Index(m_face, right),
                           FT_KERNING_DEFAULT, &d);
            // The search runs through the right glyph's own pairs with the left character as the
            // key, the reverse of the order in which FreeType takes the two.
            const CFontKerning* found = CFontKZ::FindKerning(left, font->FindGlyph(right));
            if (d.x == 0)
                ASSERT_EQ(found, nullptr) << left << " " << right;
            else {
                // An assertion that ends the test, since the next line reads through the pointer.
                ASSERT_NE(found, nullptr) << left << " " << right;
                ASSERT_EQ(found->amount, int16_t((d.x + 63) >> 6)) << left << " " << right;
            }
        }

    // A face without kerning has no pairs at all.
    const CFontKZ* mono = Font_FindByIndex(Font_Add("mono.ttf", 24, false, false, 32, 127));
    ASSERT_NE(mono, nullptr);
    for (int i = 0; i < mono->GetGlyphCount(); ++i)
        ASSERT_EQ(mono->GetGlyph(i)->kerningCount, 0);
}

TEST_F(FreeTypeFont, GlyphsAreRenderedIntoThePageOnFirstUseWithOrWithoutAntiAliasing)
{
    const CFontKZ* smooth = Font_FindByIndex(Font_Add("sans.ttf", 20, false, false, 32, 127));
    // The setting is taken when a font is added: the first font keeps its smoothing after this
    // call, and the second, from the same file at the same size, differs by nothing else.
    Font_SetAddAntialias(false);
    const CFontKZ* sharp = Font_FindByIndex(Font_Add("sans.ttf", 20, false, false, 32, 127));
    ASSERT_NE(smooth, nullptr);
    ASSERT_NE(sharp, nullptr);
    EXPECT_EQ(smooth->GetAntialias(), 3);
    EXPECT_EQ(sharp->GetAntialias(), 0);
    const CFontGlyph* a = smooth->FindGlyph('O');
    ASSERT_NE(a, nullptr);
    // A glyph with a place on the page has an x of at least 2; -1 marks one without a cell.
    EXPECT_GE(a->x, 2);
    std::set<uint32_t> alphas = CellAlphas(smooth, a);
    EXPECT_GT(alphas.size(), 2u) << "anti-aliased edges";
    const CFontGlyph* b = sharp->FindGlyph('O');
    alphas = CellAlphas(sharp, b);
    // Without anti-aliasing a pixel is either fully covered or empty. Both values must occur, so a
    // blank or completely filled cell fails as well.
    EXPECT_EQ(alphas, (std::set<uint32_t>{0, 255}));
}

TEST_F(FreeTypeFont, ThePageShrinksForSmallFacesAndReassignsItsOldestCells)
{
    // The page halves while it would hold more than four cells per character, never growing
    // past the setting.
    g_FontTexturePageSize = 4096;
    // The page size is set before this call because the page is sized for the font being added.
    const CFontKZ* font = Font_FindByIndex(Font_Add("mono.ttf", 12, false, false, 32, 127));
    ASSERT_NE(font, nullptr);
    const int page = font->GetGlyphPageSize();
    EXPECT_LE(page, 4096);
    FT_Face mono;
    ASSERT_EQ(FT_New_Face(m_library, kMonoFace, 0, &mono), 0);
    FT_Set_Char_Size(mono, 0, 12 * 64, 96, 96);
    // A cell is the line height by the widest advance, both rounded up to whole pixels, with 4
    // pixels added each way. A face of 19 by 10 pixels would need 23 * 14 = 322 pixels per cell.
    const int64_t area = int64_t(((mono->size->metrics.height + 63) >> 6) + 4) *
                         int64_t(((mono->size->metrics.max_advance + 63) >> 6) + 4);
    // Counting starts at 1, so the total is the face's mapped characters plus one. The loop ends
    // when FreeType sets gi to 0, its sign that no character is left.
    int64_t characters = 1;
    FT_UInt gi = 0;
    for (FT_ULong c = FT_Get_First_Char(mono, &gi); gi != 0; c = FT_Get_Next_Char(mono, c, &gi))
        ++characters;
    FT_Done_Face(mono);
    // With cells of 322 pixels, a page of 1024 holds 1048576 / 322 = 3256 of them, which is
    // allowed from 814 characters upwards.
    EXPECT_LE(int64_t(page) * page / area, 4 * characters);
    if (page < 4096) {
        // The next larger page must break the limit, which shows that the page was not halved once
        // too often. At the full setting there was no halving to check.
        EXPECT_GT(int64_t(page) * 2 * page * 2 / area, 4 * characters);
    }

    // A small page: drawing more distinct characters than it has cells reuses the oldest.
    g_FontTexturePageSize = 64;
    const CFontKZ* small = Font_FindByIndex(Font_Add("sans.ttf", 12, false, false, 32, 127));
    ASSERT_NE(small, nullptr);
    const int slots = small->GetGlyphSlotCount();
    ASSERT_GT(slots, 1);
    std::vector<const CFontGlyph*> used;
    // Asks for two characters more than there are cells, so exactly the first two, 'A' and 'B',
    // lose theirs.
    for (uint32_t ch = 'A'; used.size() < size_t(slots) + 2; ++ch)
        used.push_back(small->FindGlyph(ch));
    // The pointers stay good after a cell is taken: the glyph record remains and its x turns to
    // -1. Code that holds a glyph must therefore look at x again after further FindGlyph calls.
    EXPECT_EQ(used[0]->x, -1);
    EXPECT_EQ(used[1]->x, -1);
    EXPECT_GE(used[2]->x, 2);
    EXPECT_GE(used.back()->x, 2);
    // Asked for again, the first glyph gets a cell back.
    EXPECT_GE(small->FindGlyph('A')->x, 2);
}

// Giving away a cell draws the pending batch only when the cell's glyph was used in the frame
// being built: quads of earlier frames are already drawn.
TEST_F(FreeTypeFont, ACellIsReassignedWithoutDrawingWhenItsGlyphWasNotUsedThisFrame)
{
    g_FontTexturePageSize = 128;
    const CFontKZ* font = Font_FindByIndex(Font_Add("sans.ttf", 12, false, false, 32, 127));
    ASSERT_NE(font, nullptr);
    const int slots = font->GetGlyphSlotCount();
    ASSERT_GT(slots, 3);
    // The test asks for slots + 5 characters in a row, the last being 'A' + slots + 4. Staying
    // below 'z' keeps them all printable.
    ASSERT_LT(slots + 4, 'z' - 'A');
    uint32_t next = 'A';
    for (int i = 0; i < slots + 2; ++i)
        font->FindGlyph(next++); // the last two take cells filled this frame
    // One flush for each of the two cells taken, since their glyphs were used in this same frame.
    EXPECT_EQ(font->GetGlyphPageFlushes(), 2);

    // Ends the frame, so the glyphs found so far count as used in an earlier one.
    DebugOverlay_FrameEnd();
    const CFontGlyph* third = font->FindGlyph('A' + 2); // on the page, now used in this frame too
    ASSERT_GE(third->x, 2);
    // Cells are given away in the order they were filled, not by last use: the third glyph was
    // asked for a moment ago and still loses its cell, the oldest left.
    font->FindGlyph(next++); // takes the third glyph's cell, used this frame
    EXPECT_EQ(font->GetGlyphPageFlushes(), 3);
    EXPECT_EQ(third->x, -1);
    font->FindGlyph(next++); // takes the fourth glyph's cell, last used a frame ago
    font->FindGlyph(next++);
    // The last two cells belonged to glyphs not used since the frame ended, so the count stays at
    // 3.
    EXPECT_EQ(font->GetGlyphPageFlushes(), 3);
}

// A cell larger than the page is clipped to it: nothing is written outside the page's pixels
// (the sanitizer build checks the writes).
TEST_F(FreeTypeFont, ACellLargerThanThePageIsNeverWrittenPastIt)
{
    g_FontTexturePageSize = 16;
    // At 96 dpi, 72 points are 96 pixels, far more than the 16 of the page.
    const CFontKZ* font = Font_FindByIndex(Font_Add("sans.ttf", 72, false, false, 32, 127));
    ASSERT_NE(font, nullptr);
    // Even when no whole cell fits, one slot remains, so the three characters below take turns in
    // it.
    EXPECT_EQ(font->GetGlyphSlotCount(), 1);
    for (uint32_t ch : {uint32_t('W'), uint32_t('g'), uint32_t('M')})
        EXPECT_NE(font->FindGlyph(ch), nullptr);
    const GRTexture* page = Page(font);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 16);
}

TEST_F(FreeTypeFont, SpriteFontsTakeOneFramePerCharacterAndAddASpace)
{
    // A 10-frame sprite, each frame 8 x 6 with an opaque column band.
    std::vector<uint32_t> strip(80 * 6, 0);
    // Columns 2, 3 and 4 of each 8-pixel frame are opaque, which leaves empty columns on both
    // sides of the band.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 80; ++x)
            if (x % 8 >= 2 && x % 8 < 5)
                strip[size_t(y) * 80 + size_t(x)] = 0xFFFFFFFFu;
    const int sprite = Sprite_CreateEmpty();
    Sprite_FindByIndex(sprite)->LoadFromPixels(strip.data(), 80, 6, 10, false, false, false, 0, 0, true);

    const CFontKZ* abc = Font_FindByIndex(Font_AddSpriteExt(sprite, "ABC", true, 1));
    ASSERT_NE(abc, nullptr);
    // Three characters and the added space.
    EXPECT_EQ(abc->GetGlyphCount(), 4);
    EXPECT_EQ(abc->GetSpriteIndex(), sprite);
    const CFontGlyph* space = abc->FindGlyph(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->shift, abc->FindGlyph('A')->shift);
    // In a sprite font w holds a frame number counted from 0, not a width; 'C' is the third
    // character.
    EXPECT_EQ(abc->FindGlyph('C')->w, 2); // the frame drawn for it
    EXPECT_EQ(abc->GetFirst(), 32);
    // The last value here is the first plus the number of glyphs, 32 + 4, and not the code of 'C',
    // which is 67.
    EXPECT_EQ(abc->GetLast(), 36);

    const CFontKZ* twelve = Font_FindByIndex(Font_AddSpriteExt(sprite, "abcdefghijkl", false, 2));
    ASSERT_NE(twelve, nullptr);
    // Twelve characters meet ten frames: 'a' to 'j' get one each, 'k' and 'l' get none, and the
    // space makes eleven.
    EXPECT_EQ(twelve->GetGlyphCount(), 11);
    EXPECT_EQ(twelve->FindGlyph('k'), nullptr);
    // The full frame width of 8 plus the separation of 2, although the opaque band is 3 pixels
    // wide.
    EXPECT_EQ(twelve->FindGlyph('a')->shift, 8 + 2);
    EXPECT_EQ(twelve->FindGlyph('a')->offset, 0);

    const int numbered = Font_AddSprite(sprite, '0', false, 0);
    ASSERT_GE(numbered, 0);
    // Characters follow on from the given first one, a frame each, so the tenth frame is '9'.
    EXPECT_NE(Font_FindByIndex(numbered)->FindGlyph('9'), nullptr);
    EXPECT_TRUE(Font_ReplaceSpriteExt(numbered, sprite, "xyz", false, 0));
    EXPECT_NE(Font_FindByIndex(numbered)->FindGlyph('z'), nullptr);
    EXPECT_FALSE(Font_ReplaceSpriteExt(numbered + 5, sprite, "xyz", false, 0));
    EXPECT_EQ(Font_AddSpriteExt(sprite + 3, "ABC", false, 0), -1);
}

} // namespace

namespace {

// The description built-ins of fonts and sprites, read from their structs.
class DescriptionBuiltins : public FreeTypeFont
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns only from that function; this check stops
        // here as well.
        ASSERT_NO_FATAL_FAILURE(FreeTypeFont::SetUp());
        Function_FreeAll();
        Function_Graphic_Register();
        Font_RegisterResourceBuiltins();
        Sprite_RegisterResourceBuiltins();
        // Remembers the objects that already exist, so that TearDown frees just those made during
        // the test.
        for (int32_t i = 0; i < GC_TableCapacity(); ++i)
            if (ZVObjectBase* object = GC_ObjectAt(i))
                m_before.insert(object);
    }
    void TearDown() override
    {
        for (RValue& value : m_kept)
            RValue_Free(&value);
        // The structs and arrays the built-ins made belong to the collector, which does not run
        // here.
        std::vector<ZVObjectBase*> made;
        // The objects are gathered before any is freed, as freeing them changes the table being
        // walked.
        for (int32_t i = 0; i < GC_TableCapacity(); ++i) {
            ZVObjectBase* object = GC_ObjectAt(i);
            if (object != nullptr && m_before.count(object) == 0)
                made.push_back(object);
        }
        std::vector<ZVObjectBase*> structs, arrays;
        for (ZVObjectBase* object : made)
            (object->m_kindIndex == OBJECT_KIND_ARRAY ? arrays : structs).push_back(object);
        // Emptying the arrays first drops their references to structs, such as the frames of a
        // sprite's description, while those structs still exist.
        for (ZVObjectBase* array : arrays)
            Array_Resize(static_cast<RefDynamicArrayOfRValue*>(array), 0);
        // Structs first: releasing their cells lets go of the arrays, which go last.
        for (ZVObjectBase* object : structs)
            object->Free();
        for (ZVObjectBase* object : arrays)
            object->Free();
        Function_FreeAll();
        FreeTypeFont::TearDown();
    }
    // A property of a struct result (kept alive until the test ends).
    RValue* Keep(RValue value)
    {
        // A deque keeps its elements in place when it grows at the end, so pointers returned
        // earlier stay good; a vector could move them.
        m_kept.push_back(value);
        return &m_kept.back();
    }
    static RValue* Field(RValue* object, const char* name)
    {
        // Gives null for anything that is not a struct, so nested lookups pass a missing field
        // along instead of crashing.
        if (object == nullptr || object->Kind() != VALUE_OBJECT || object->obj == nullptr)
            return nullptr;
        return object->obj->GetOwnCellByName(name);
    }
    static double Number(RValue* object, const char* name)
    {
        RValue* cell = Field(object, name);
        // NAN equals nothing, itself included, so a missing field fails the comparison instead of
        // passing as a number.
        return cell != nullptr ? RValue_ToReal(cell) : NAN;
    }
    std::deque<RValue> m_kept;
    std::set<ZVObjectBase*> m_before;
};

TEST_F(DescriptionBuiltins, FontInfoAndCachedGlyphsGiveThePlaceOnThePage)
{
    const double font = builtin_call::CallReal("font_add", {builtin_call::Str("sans.ttf"), builtin_call::Real(24),
                                                            builtin_call::Real(0), builtin_call::Real(1),
                                                            builtin_call::Real(32), builtin_call::Real(127)});
    ASSERT_GE(font, 0.0);
    RValue* glyph = Keep(builtin_call::Call("font_cache_glyph", {builtin_call::Real(font), builtin_call::Real('V')}));
    // The built-in has already given 'V' its cell, so this lookup must return the same place.
    const CFontGlyph* v = Font_FindByIndex(int(font))->FindGlyph('V');
    EXPECT_EQ(Number(glyph, "x"), v->x);
    EXPECT_EQ(Number(glyph, "y"), v->y);
    EXPECT_GE(v->x, 2);

    RValue* info = Keep(builtin_call::Call("font_get_info", {builtin_call::Real(font)}));
    EXPECT_EQ(Number(info, "size"), 24.0);
    EXPECT_EQ(Number(info, "spriteIndex"), -1.0);
    EXPECT_EQ(Number(info, "texture"), Font_FindByIndex(int(font))->GetTextureId());
    EXPECT_EQ(Number(info, "italic"), 1.0);
    RValue* glyphs = Field(info, "glyphs");
    RValue* entry = Field(glyphs, "V");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Number(entry, "char"), 'V');
    EXPECT_EQ(Number(entry, "shift"), v->shift);
    RValue* kerning = Field(entry, "kerning");
    ASSERT_NE(kerning, nullptr);
    ASSERT_EQ(kerning->Kind(), VALUE_ARRAY);
    // The array is flat, with two elements for each kerning pair.
    EXPECT_EQ(kerning->arr->length, 2 * v->kerningCount);
    EXPECT_NE(Field(glyphs, "\xD0\x96"), nullptr) << "U+0416 is named by its UTF-8 text";
    EXPECT_EQ(builtin_call::CallReal("font_add_get_enable_aa"), 1.0);

    // The two built-ins treat an unknown font differently: this one throws, while font_get_info
    // returns undefined.
    EXPECT_THROW(builtin_call::Call("font_cache_glyph", {builtin_call::Real(77), builtin_call::Real('A')}),
                 ZVKZLException);
    EXPECT_EQ(Keep(builtin_call::Call("font_get_info", {builtin_call::Real(77)}))->Kind(), VALUE_UNDEFINED);
}

TEST_F(DescriptionBuiltins, SpriteInfoDescribesTheSpriteAndEachFrame)
{
    std::vector<uint32_t> strip(8 * 3, 0xFFFFFFFFu);
    const int sprite = Sprite_CreateEmpty();
    // A strip 8 pixels wide cut into 2 frames gives the width of 4 expected below; 1 and 2 are the
    // origin.
    Sprite_FindByIndex(sprite)->LoadFromPixels(strip.data(), 8, 3, 2, false, false, false, 1, 2, true);
    RValue* info = Keep(builtin_call::Call("sprite_get_info", {builtin_call::Real(sprite)}));
    EXPECT_EQ(Number(info, "width"), 4.0);
    EXPECT_EQ(Number(info, "height"), 3.0);
    EXPECT_EQ(Number(info, "xoffset"), 1.0);
    EXPECT_EQ(Number(info, "yoffset"), 2.0);
    EXPECT_EQ(Number(info, "num_subimages"), 2.0);
    EXPECT_EQ(Number(info, "frame_speed"), -1.0);
    EXPECT_EQ(Number(info, "type"), 0.0);
    RValue* frames = Field(info, "frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->Kind(), VALUE_ARRAY);
    ASSERT_EQ(frames->arr->length, 2);
    EXPECT_EQ(Number(&frames->arr->elements[1], "w"), 4.0);
    EXPECT_EQ(Number(&frames->arr->elements[1], "original_height"), 3.0);
    // The field has to exist and hold undefined; a field left out would give a null pointer here.
    EXPECT_EQ(Field(info, "nineslice")->Kind(), VALUE_UNDEFINED);

    // A font made from the sprite lists each glyph's frame as its "char".
    const double font = builtin_call::CallReal(
        "font_add_sprite_ext",
        {builtin_call::Real(sprite), builtin_call::Str("ab"), builtin_call::Real(1), builtin_call::Real(0)});
    RValue* fontInfo = Keep(builtin_call::Call("font_get_info", {builtin_call::Real(font)}));
    EXPECT_EQ(Number(fontInfo, "spriteIndex"), double(sprite));
    // The frame number of the second character, not the code of 'b', 98; a TrueType font gives the
    // code in this field.
    EXPECT_EQ(Number(Field(Field(fontInfo, "glyphs"), "b"), "char"), 1.0);
    // For a missing sprite the built-in throws, where Font_AddSpriteExt returns -1.
    EXPECT_THROW(builtin_call::Call("font_add_sprite", {builtin_call::Real(99), builtin_call::Real(65),
                                                        builtin_call::Real(1), builtin_call::Real(0)}),
                 ZVKZLException);
}

} // namespace
