#pragma once
// The FreeType side of fonts: the library handle and font_add's anti-alias switch (on at start;
// it decides how fonts added afterwards render their glyphs).

#include <cstdint>

// Makes the library handle once; false (with "Error while initialising FreeType %d") when
// FreeType cannot start.
bool Font_InitFreeType();
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();

// The glyph page size of fonts rendered from now on (1024 at start; font_texture_page_size).
extern int32_t g_FontTexturePageSize;
