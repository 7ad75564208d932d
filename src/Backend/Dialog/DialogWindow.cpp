/*
 * Bridges a form, which knows nothing of SDL, to an SDL window. Each pass of the loop takes at
 * most one event, turns it into a key, text or click call on the form, and redraws the whole form.
 * Once the first picture is up, only the form's state ends the loop, so closing the window and
 * quitting are both fed in as Escape.
 */
#include "Backend/Dialog/DialogWindow.h"

#include <SDL.h>

#include <vector>

#include "Backend/Dialog/DialogForm.h"
#include "Base/Console.h"

namespace {

bool Draw(SDL_Window* window, const CDialogForm& form)
{
    // Fetched anew for each picture, since SDL invalidates a window's surface when the window is
    // resized.
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr)
        return false;
    std::vector<uint32_t> pixels;
    form.Draw(&pixels);
    // The surface borrows the pixels without copying them, so the vector must outlive it. The
    // pitch is in bytes: a form 300 wide has rows of 1200.
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), form.Width(), form.Height(), 32,
                                                            form.Width() * 4, SDL_PIXELFORMAT_ARGB8888);
    if (image == nullptr)
        return false;
    SDL_BlitSurface(image, nullptr, target, nullptr);
    SDL_FreeSurface(image);
    return SDL_UpdateWindowSurface(window) == 0;
}

// On false *out stays unset, so the result must be tested before the key is used. Printable
// characters are not handled here; they arrive as text input events.
bool ToFormKey(SDL_Keycode key, DialogFormKey* out)
{
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: *out = DialogFormKey::Enter; return true;
    case SDLK_ESCAPE: *out = DialogFormKey::Escape; return true;
    case SDLK_TAB: *out = DialogFormKey::Tab; return true;
    case SDLK_BACKSPACE: *out = DialogFormKey::Backspace; return true;
    case SDLK_UP: *out = DialogFormKey::Up; return true;
    case SDLK_DOWN: *out = DialogFormKey::Down; return true;
    case SDLK_F2: *out = DialogFormKey::SwitchType; return true;
    default: return false;
    }
}

// Events for this window, or pushed without one.
bool Ours(Uint32 windowId, Uint32 ours) { return windowId == 0 || windowId == ours; }

} // namespace

int DialogWindow_Run(CDialogForm& form)
{
    // The form is drawn in software: the window's surface needs no GL renderer behind it (which
    // would load the GL driver only for the dialog, and unload it with the video subsystem). A
    // value set in the environment still wins.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return -1;
    SDL_Window* window = SDL_CreateWindow(form.Title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          form.Width(), form.Height(), SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        g_DebugConsole->Output("The dialog window could not be made: %s\n", SDL_GetError());
        return -1;
    }
    const Uint32 id = SDL_GetWindowID(window);
    SDL_RaiseWindow(window);
    // Remembered so that text input the caller already had on stays on after the dialog.
    const bool typing = SDL_IsTextInputActive() == SDL_TRUE;
    SDL_StartTextInput();
    bool quit = false, shown = Draw(window, form);
    if (!shown)
        g_DebugConsole->Output("The dialog window cannot be drawn: %s\n", SDL_GetError());
    while (shown && form.State() == DialogFormState::Open) {
        SDL_Event event;
        // After 100 ms without an event the loop only checks the form's state again; nothing is
        // redrawn.
        if (SDL_WaitEventTimeout(&event, 100) == 0)
            continue;
        switch (event.type) {
        case SDL_QUIT:
            quit = true;
            form.Key(DialogFormKey::Escape);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID == id && event.window.event == SDL_WINDOWEVENT_CLOSE)
                form.Key(DialogFormKey::Escape);
            break;
        case SDL_KEYDOWN: {
            DialogFormKey key;
            if (Ours(event.key.windowID, id) && ToFormKey(event.key.keysym.sym, &key))
                form.Key(key);
            break;
        }
        case SDL_TEXTINPUT:
            if (Ours(event.text.windowID, id)) {
                // One byte longer than SDL's array, so the text ends in a null even if the event
                // fills it.
                char text[SDL_TEXTINPUTEVENT_TEXT_SIZE + 1];
                SDL_memcpy(text, event.text.text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
                text[SDL_TEXTINPUTEVENT_TEXT_SIZE] = '\0';
                form.Type(text);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (Ours(event.button.windowID, id) && event.button.button == SDL_BUTTON_LEFT)
                form.Click(event.button.x, event.button.y, event.button.clicks >= 2);
            break;
        default: break;
        }
        Draw(window, form);
    }
    if (!typing)
        SDL_StopTextInput();
    SDL_DestroyWindow(window);
    // Pushed only now because the loop above would have taken the event out of the queue again.
    if (quit) {
        SDL_Event again{};
        again.type = SDL_QUIT;
        SDL_PushEvent(&again);
    }
    // The first picture failed: the cleanup above has run, and the caller sees the same result as
    // for no window.
    if (!shown)
        return -1;
    return form.State() == DialogFormState::Confirmed ? 1 : 0;
}
