#pragma once
// The built-in default font, used while no font is set: a small bitmap face drawn by the engine
// itself into a 256 x 128 texture at first need. Before the version-2 runtime it is the
// old-style font "debug" (characters 32 to 136, advance = cell width, texel inset 0.5); in the
// version-2 runtime the font "builtin" (family "Roboto Mono", characters 32 to 127, every advance
// 9). Characters past '~' draw as a box.

#include <cstdint>
#include <vector>

class CFontKZ;
struct FontGlyphSpec;

constexpr int kDefaultFontImageWidth = 256, kDefaultFontImageHeight = 128;

// The face's 256 x 128 image (0xAABBGGRR, white ink on clear) and its glyph rectangles, one per
// character in order. The debug overlay draws its text from the old-style image.
void Font_BuildDefaultImage(bool version2, std::vector<uint32_t>* pixels, std::vector<FontGlyphSpec>* glyphs);

// A new font (the caller owns it), or null when no texture can be made.
CFontKZ* Font_CreateDefault(bool version2);

// The face's five columns of seven bits (bit 0 the top row) for characters 32 to 126, a box for
// others; the engine's own dialogs draw their text with it.
const uint8_t* Font_DefaultGlyphColumns(int ch);
