#pragma once
// The graphics built-ins that do not draw -- display modes and desktop queries, surface
// management (create, free, resize, targets, copies, pixel reads, PNG saves), texture queries
// and the screen savers -- and the surface drawing built-ins (draw_surface family). Also the
// GUI-size and application-surface built-ins of the platform family.

// The display built-ins, in their fixed order (the graphics family, before the window ones).
void Display_RegisterBuiltins();
// The surface, texture and screen-save built-ins, in their fixed order (the graphics family,
// after the window ones). Also routes the renderer's error reports to the run-time error
// routine, so that the surface stack's messages reach the scripts.
void Surface_RegisterBuiltins();
// draw_surface and its variants (the graphics family, after the sprite drawing built-ins).
void Surface_RegisterDrawBuiltins();
// display_get_gui_width/height, display_set_gui_size, display_set_gui_maximise (the platform
// family).
void Display_RegisterGUIBuiltins();
// application_surface_draw_enable, application_surface_enable, application_surface_is_enabled,
// application_get_position (the platform family).
void Display_RegisterApplicationSurfaceBuiltins();
