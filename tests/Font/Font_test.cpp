// The FONT chunk, the font table, glyph and kerning lookup and measuring, and damaged entries.

#include <gtest/gtest.h>

#include <cstring>

#include "Font/Font_Class.h"
#include "FontTestSupport.h"
#include "Base/Common.h"
#include "support/OutputCapture.h"

namespace {

// The font table is global, so each test leaves it empty for the next.
class FontTest : public testing::Test
{
protected:
    void TearDown() override { Font_Init(); }
    // Loaded fonts keep pointers to glyph records inside these bytes, so the buffer must stay
    // alive and unchanged while a font from it is in use. TearDown empties the table before this
    // member is destroyed.
    std::vector<uint8_t> m_file;
};

// Copies the bytes, since reading a float through an integer pointer is undefined behaviour.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST_F(FontTest, AnEntryFillsTheFontAndTheTable)
{
    TestFont font = MakeTestFont();
    font.bold = 1;
    // The low 16 bits are the first character, 32. The next byte is the charset, and the top byte
    // holds the antialias level plus one, so 3 is read back as 2.
    font.rangeWord = 32 | 1u << 16 | 3u << 24; // charset 1, antialias 2
    font.last = 200;
    font.scaleX = 1.5f;
    font.ascender = 3;
    TestFont second = MakeTestFont();
    second.name = "fnt_other";
    // The sign bit only marks the word as a float. The size read back is the magnitude, 12.5.
    second.sizeWord = FloatBits(-12.5f);
    ASSERT_TRUE(LoadTestFonts({font, TestFont{.empty = true}, second}, 17, &m_file));

    // The empty entry counts and keeps index 1, so the font after it is still found at index 2,
    // the position it has in the file.
    EXPECT_EQ(Font_GetCount(), 3);
    ASSERT_TRUE(Font_Exists(0));
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_STREQ(Font_GetName(0), "fnt_test");
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_EQ(Font_FindByName("fnt_other"), 2);
    EXPECT_EQ(Font_FindByName("nothing"), -1);
    const CFontKZ* f = Font_FindByIndex(0);
    EXPECT_STREQ(f->GetFontName(), "Test Sans");
    EXPECT_FLOAT_EQ(f->GetSize(), 12.0f);
    EXPECT_FLOAT_EQ(Font_FindByIndex(2)->GetSize(), 12.5f) << "a size word with the top bit set is a float";
    EXPECT_TRUE(f->IsBold());
    EXPECT_FALSE(f->IsItalic());
    EXPECT_EQ(f->GetFirst(), 32);
    EXPECT_EQ(f->GetLast(), 200);
    EXPECT_EQ(f->GetCharset(), 1);
    EXPECT_EQ(f->GetAntialias(), 2);
    EXPECT_EQ(f->GetAscenderOffset(), 3);
    EXPECT_EQ(f->GetGlyphCount(), 9);
    EXPECT_EQ(f->GetPageWidth(), 64);
    EXPECT_EQ(f->GetLineHeight(), 10);
    // Two glyphs of advance 5 at scale 1.5: truncate(truncate(7.5) + 7.5) = 14.
    const uint32_t ab[] = {'a', 'b', 0};
    // Adding first and truncating once would give 15, so this pins the truncation after each
    // glyph.
    EXPECT_EQ(f->GetTextWidth(ab), 14);
}

TEST_F(FontTest, EntriesBeforeVersion17HaveNoAscenderWord)
{
    TestFont font = MakeTestFont();
    font.ascender = 99; // not written
    ASSERT_TRUE(LoadTestFonts({font}, 16, &m_file));
    const CFontKZ* f = Font_FindByIndex(0);
    EXPECT_EQ(f->GetAscenderOffset(), 0);
    // The glyph count and a glyph near the end are checked to show that the absent word has not
    // shifted the fields read after it.
    EXPECT_EQ(f->GetGlyphCount(), 9);
    EXPECT_EQ(f->FindGlyph('d')->shift, 5);
}

TEST_F(FontTest, LookupFallsBackToTheBoxAndKerningIsKeyedByThePrecedingCharacter)
{
    TestFont font = MakeTestFont();
    // Swaps 'A' with 'c', so a search that relied on the file's order would miss characters.
    std::swap(font.glyphs[1], font.glyphs[6]); // out of order in the file
    ASSERT_TRUE(LoadTestFonts({font}, 17, &m_file));
    const CFontKZ* f = Font_FindByIndex(0);
    EXPECT_EQ(f->FindGlyph('A')->ch, 'A');
    EXPECT_EQ(f->FindGlyph('z')->ch, 0x25AF) << "a missing character is drawn as U+25AF";
    // The code point does not fit a glyph's 16-bit character field, so it has to end at the box
    // like any other missing character.
    EXPECT_EQ(f->FindGlyph(0x1F600)->ch, 0x25AF);
    EXPECT_EQ(f->GetGlyphAdvance('z'), 6);
    // The pair is stored with the second glyph, 'V', and names the character before it. The
    // reverse order 'V', 'A' therefore finds nothing.
    const CFontGlyph* v = f->FindGlyph('V');
    ASSERT_NE(CFontKZ::FindKerning('A', v), nullptr);
    EXPECT_EQ(CFontKZ::FindKerning('A', v)->amount, -2);
    EXPECT_EQ(CFontKZ::FindKerning('V', f->FindGlyph('A')), nullptr);
    EXPECT_EQ(CFontKZ::FindKerning('W', v), nullptr);

    TestFont bare = MakeTestFont();
    bare.glyphs.pop_back(); // no box
    // This load overwrites m_file, so f and v from the first font must not be used after this
    // point.
    ASSERT_TRUE(LoadTestFonts({bare}, 17, &m_file));
    EXPECT_EQ(Font_FindByIndex(0)->FindGlyph('z'), nullptr);
    const uint32_t text[] = {'a', 'z', 'b', 0};
    // 5 for 'a', 0 for 'z' and 5 for 'b'.
    EXPECT_EQ(Font_FindByIndex(0)->GetTextWidth(text), 10) << "a character without any glyph advances 0";
}

TEST_F(FontTest, DeletedSlotsStayAndAddedFontsAppend)
{
    ASSERT_TRUE(LoadTestFonts({MakeTestFont(), MakeTestFont()}, 17, &m_file));
    EXPECT_EQ(Font_FindByName("fnt_test"), 0) << "the lower index of two equal names";
    EXPECT_TRUE(Font_Delete(0));
    // Deleting an empty slot or an index past the end returns false and changes nothing. The count
    // stays 2 because the slot remains.
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(7));
    EXPECT_EQ(Font_GetCount(), 2);
    EXPECT_EQ(Font_FindByName("fnt_test"), 1) << "an empty slot is never found";
    auto* added = new CFontKZ();
    // The new font goes to the end although slot 0 is free, so an index once given out is not
    // taken over by another font. The default name is built from the new index.
    EXPECT_EQ(Font_AddLoaded(added), 2);
    EXPECT_STREQ(Font_GetName(2), "__newfont2");
}

// Damaged entries refuse the chunk with a message naming the fault; nothing is kept.
TEST_F(FontTest, DamagedEntriesRefuseTheChunk)
{
    // A null message marks a case that must load, which guards against a check so strict that it
    // refuses good fonts.
    struct Case
    {
        const char* what;
        TestFont font;
        const char* message;
    };
    std::vector<Case> cases;
    {
        TestFont f = MakeTestFont();
        f.glyphs[3].outside = true;
        cases.push_back({"glyph outside", f, "glyph 3 at offset"});
    }
    {
        TestFont f = MakeTestFont();
        f.glyphCountDelta = 100000;
        cases.push_back({"glyph count too large", f, "glyph offsets do not fit"});
    }
    {
        TestFont f = MakeTestFont();
        // Three pairs on the last glyph put kerning data after the final glyph record, and this is
        // still a valid entry.
        f.glyphs.back().kerning.assign(3, {'a', 1});
        cases.push_back({"ok", f, nullptr});
    }
    for (const Case& c : cases) {
        COutputCapture capture{STDOUT_FILENO};
        // The damaged font is second, behind a good one. The count of 0 below thus shows that
        // fonts already read are dropped too.
        const bool loaded = LoadTestFonts({MakeTestFont(), c.font}, 17, &m_file);
        const std::string out = capture.Finish();
        if (c.message == nullptr) {
            EXPECT_TRUE(loaded) << c.what;
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_NE(out.find("FONT entry 1"), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(Font_GetCount(), 0) << c.what;
    }
}

// Raw damage the writer's helpers cannot express: a truncated entry, a kerning count past the
// end of the file, a page entry outside the file, a count larger than the chunk.
TEST_F(FontTest, TruncatedAndOutOfRangeFieldsAreRefused)
{
    ASSERT_TRUE(LoadTestFonts({MakeTestFont()}, 17, &m_file));
    const CFontKZ* f = Font_FindByIndex(0);
    const auto* base = m_file.data();
    // Skips the file's 8-byte header, the chunk's 8-byte header and the 4-byte entry count.
    const uint32_t entry = Bytes_ReadU32(base + 8 + 8 + 4); // the first entry's offset in FONT
    const uint32_t size = uint32_t(m_file.size());
    char error[160];
    // A font outside the table, so each LoadFromChunk call can be tested alone, with its reason
    // written to the error buffer.
    CFontKZ font;

    // Only 8 bytes follow this offset, too few for a font entry.
    EXPECT_FALSE(font.LoadFromChunk(size - 8, base, size, 17, error, sizeof error));
    EXPECT_NE(std::string(error).find("lies outside the file"), std::string::npos) << error;

    std::vector<uint8_t> copy = m_file;
    const uint8_t* glyph = reinterpret_cast<const uint8_t*>(f->FindGlyph('a'));
    // The glyph pointer leads into m_file, so subtracting the base gives its file offset, which
    // holds for the copy as well. The kerning count lies 14 bytes into the record.
    const size_t at = size_t(glyph - base) + 14;
    // The two bytes make 0x7FFF, or 32767 pairs, far beyond the end of this small file.
    copy[at] = 0xFF;
    copy[at + 1] = 0x7F;
    EXPECT_FALSE(font.LoadFromChunk(entry, copy.data(), size, 17, error, sizeof error));
    EXPECT_NE(std::string(error).find("kerning pairs"), std::string::npos) << error;

    // Starts again from intact bytes, so that the earlier kerning damage cannot be the reason for
    // this refusal.
    copy = m_file;
    // The offset itself is inside the file, but the 10 bytes after it cannot hold a whole
    // texture-page entry.
    const uint32_t bad = size - 10;
    std::memcpy(copy.data() + entry + 28, &bad, 4);
    EXPECT_FALSE(font.LoadFromChunk(entry, copy.data(), size, 17, error, sizeof error));
    EXPECT_NE(std::string(error).find("texture-page entry"), std::string::npos) << error;

    // A count of 9 needs 36 bytes of offsets, and only 4 remain in this body.
    const uint8_t body[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    COutputCapture capture{STDOUT_FILENO};
    EXPECT_FALSE(Font_LoadChunk(body, sizeof body, base, size));
    EXPECT_NE(capture.Finish().find("FONT chunk: 9 entries do not fit"), std::string::npos);
}

} // namespace
