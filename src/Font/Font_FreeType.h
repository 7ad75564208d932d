#pragma once
// The FreeType side of fonts: the library handle and font_add's anti-alias switch (on at start;
// it decides how fonts added afterwards render their glyphs).

// Makes the library handle once; false (with "Error while initialising FreeType %d") when
// FreeType cannot start.
bool Font_InitFreeType();
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();
