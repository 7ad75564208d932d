#include "Backend/SDL/SDL_Clipboard.h"

#include <SDL.h>

#include "Backend/Backend_Error.h"

namespace {

std::string s_localText;

} // namespace

bool Clipboard_IsProcessLocal() { return SDL_WasInit(SDL_INIT_VIDEO) == 0; }

bool Clipboard_HasText()
{
    if (Clipboard_IsProcessLocal())
        return !s_localText.empty();
    return SDL_HasClipboardText() == SDL_TRUE;
}

std::string Clipboard_GetText()
{
    if (Clipboard_IsProcessLocal())
        return s_localText;
    // SDL hands out a copy that is ours to free, "" when it has none.
    char* text = SDL_GetClipboardText();
    if (text == nullptr)
        return std::string();
    std::string result(text);
    SDL_free(text);
    return result;
}

bool Clipboard_SetText(const char* text)
{
    if (text == nullptr)
        text = "";
    if (Clipboard_IsProcessLocal()) {
        s_localText = text;
        return true;
    }
    if (SDL_SetClipboardText(text) != 0) {
        Backend_SetError("SDL could not set the clipboard text: %s", SDL_GetError());
        return false;
    }
    return true;
}
