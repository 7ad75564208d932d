#pragma once
// The graphics built-ins of this build: the draw state, the 2D primitives and the colour
// helpers, the text built-ins (draw_text family, alignment, fonts, string metrics) and the font
// texture queries; and the font getters of the resource family.

void Graphics_RegisterBuiltins();
// draw_getpixel, draw_getpixel_ext, draw_path, draw_enable_drawevent and the swf_aa switch and level.
void Graphics_RegisterDrawQueryBuiltins();
void Font_RegisterResourceBuiltins();
