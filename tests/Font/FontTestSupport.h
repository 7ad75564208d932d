#pragma once
// A small written font for the font and text tests: a FONT chunk built by the data-file writer
// and loaded into the font table.
//
// Glyphs: ' ' advance 3; 'a' to 'd' advance 5 (cell 4 x 8); 'W' advance 7 (cell 6 x 10);
// 'A' advance 6; 'V' advance 6 with a kerning pair after 'A' of -2; U+25AF advance 6.
// Line height 10.

#include <string>
#include <vector>

#include "Font/Font_Main.h"
#include "Runner/Runner_Form.h"
#include "support/DataFileWriter.h"

inline std::vector<TestGlyph> TestFontGlyphs()
{
    std::vector<TestGlyph> g;
    auto add = [&g](uint16_t ch, int16_t x, int16_t w, int16_t h, int16_t shift) {
        TestGlyph glyph;
        glyph.ch = ch;
        glyph.x = x;
        glyph.y = 2;
        glyph.w = w;
        glyph.h = h;
        glyph.shift = shift;
        g.push_back(glyph);
    };
    add(' ', 2, 2, 8, 3);
    add('A', 8, 5, 8, 6);
    add('V', 16, 5, 8, 6);
    g.back().kerning = {{'A', -2}};
    add('W', 24, 6, 10, 7);
    add('a', 32, 4, 8, 5);
    add('b', 38, 4, 8, 5);
    add('c', 44, 4, 8, 5);
    add('d', 50, 4, 8, 5);
    add(0x25AF, 56, 5, 8, 6);
    return g;
}

// Builds a file with one FONT chunk of the fonts and loads it; true when the chunk was taken.
inline bool LoadTestFonts(const std::vector<TestFont>& fonts, int dataVersion, std::vector<uint8_t>* file)
{
    CDataFileWriter writer;
    writer.Fonts(fonts, dataVersion);
    *file = writer.Build();
    g_DataFile.dataVersion = uint8_t(dataVersion);
    const uint32_t at = writer.ChunkOffsets()[0];
    const uint32_t length = uint32_t((*file)[at + 4]) | uint32_t((*file)[at + 5]) << 8 |
                            uint32_t((*file)[at + 6]) << 16 | uint32_t((*file)[at + 7]) << 24;
    return Font_LoadChunk(file->data() + at + 8, length, file->data(), uint32_t(file->size()));
}

inline TestFont MakeTestFont()
{
    TestFont font;
    font.name = "fnt_test";
    font.glyphs = TestFontGlyphs();
    return font;
}
