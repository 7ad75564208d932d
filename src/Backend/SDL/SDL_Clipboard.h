#pragma once
// The clipboard as UTF-8 text, through SDL's clipboard while SDL's video runs (the game window
// is open). Without it (headless runs, before the window exists) the clipboard is the process's
// own text, so scripts still read back what they put there. Main thread only.

#include <string>

// True when the clipboard holds text that is not empty.
bool Clipboard_HasText();
// The clipboard's text; empty when there is none or it cannot be read.
std::string Clipboard_GetText();
// Puts the text on the clipboard; null or "" leaves it empty. False when SDL refused (the
// reason is in Backend_GetError).
bool Clipboard_SetText(const char* text);
// True while the process's own clipboard is in use (SDL's video is not running).
bool Clipboard_IsProcessLocal();
