// Keyboard and text (typed or from an input method) as the window hands them over: a stream of
// SDL keyboard, text-input and focus events built from the input, passed to the window's input
// layer through its event entry, with frames latched between them. The first byte of each event
// picks its kind:
//   0 text input: a length (0 to 32) and that many bytes follow, copied into the event's text
//     field as they are (a full field is not zero-terminated)
//   1, 2 key down / up: the scancode, the key code's low and high byte and the modifier bits
//     follow (the high byte set to 0x40 makes it a key code of the scancode range), then the
//     repeat flag
//   3 a focus change; 4 a frame latch with keyboard_string and keyboard_lastchar read back;
//   5 keyboard_string assigned from the typed text so far, as a script would
// After the input the keyboard state is cleared, so every input starts with an empty string.
#include "FuzzHarness.h"

#include <cstring>

#include "Backend/SDL/SDL_Input.h"
#include "IO/IO_Main.h"

namespace {

void LatchAndRead()
{
    IoFrameUpdate();
    (void)std::strlen(IO_GetKeyboardString());
    (void)IO_GetLastChar();
    (void)IO_GetLastKey();
}

int Run(const uint8_t* data, size_t size)
{
    const std::string_view rest(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < rest.size() ? static_cast<uint8_t>(rest[at++]) : 0; };
    int events = 0;
    while (at < rest.size() && events++ < 256) {
        SDL_Event event{};
        switch (byte() % 6) {
        case 0: {
            event.type = SDL_TEXTINPUT;
            const size_t wanted = byte() % (SDL_TEXTINPUTEVENT_TEXT_SIZE + 1);
            const size_t length = std::min(rest.size() - at, wanted);
            std::memcpy(event.text.text, rest.data() + at, length);
            at += length;
            SDLInput_HandleEvent(event);
            break;
        }
        case 1:
        case 2: {
            event.type = rest[at - 1] % 6 == 1 ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.keysym.scancode = static_cast<SDL_Scancode>(byte() % SDL_NUM_SCANCODES);
            const uint8_t low = byte(), high = byte();
            event.key.keysym.sym = high == 0x40 ? SDL_SCANCODE_TO_KEYCODE(low) : SDL_Keycode(low | high << 8);
            event.key.keysym.mod = static_cast<uint16_t>(byte() | byte() << 8);
            event.key.repeat = byte() & 1;
            event.key.state = event.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            SDLInput_HandleEvent(event);
            break;
        }
        case 3:
            event.type = SDL_WINDOWEVENT;
            event.window.event = (byte() & 1) != 0 ? SDL_WINDOWEVENT_FOCUS_LOST : SDL_WINDOWEVENT_FOCUS_GAINED;
            SDLInput_HandleEvent(event);
            break;
        case 4: LatchAndRead(); break;
        case 5: {
            const std::string typed = IO_GetKeyboardString();
            IO_SetKeyboardString(typed.c_str());
            break;
        }
        }
    }
    LatchAndRead();
    IO_SetKeyboardString(nullptr);
    IO_Clear();
    LatchAndRead();
    return 0;
}

std::string Text(std::string_view text)
{
    return std::string(1, '\0') + static_cast<char>(text.size()) + std::string(text);
}

std::string Key(bool down, uint8_t scancode, uint16_t sym, uint16_t mod, bool repeat = false)
{
    const char bytes[] = {down ? '\1' : '\2',          static_cast<char>(scancode),   static_cast<char>(sym & 0xFF),
                          static_cast<char>(sym >> 8), static_cast<char>(mod & 0xFF), static_cast<char>(mod >> 8),
                          static_cast<char>(repeat)};
    return std::string(bytes, sizeof bytes);
}

void Seeds()
{
    using fuzz::Seed;
    // Typing with the keys and their text, a Backspace, Enter and a latch.
    Seed(Key(true, SDL_SCANCODE_H, 'h', 0) + Text("h") + Key(false, SDL_SCANCODE_H, 'h', 0) +
         Key(true, SDL_SCANCODE_LSHIFT, 0x00E1, KMOD_LSHIFT) + Text("I") + Key(true, SDL_SCANCODE_BACKSPACE, 8, 0) +
         Key(true, SDL_SCANCODE_BACKSPACE, 8, 0, true) + Key(true, SDL_SCANCODE_RETURN, 13, 0) + "\x04" +
         Key(true, SDL_SCANCODE_KP_5, 0x0100 | 0x5D, KMOD_NUM) + "\x04");
    // An input method's committed texts: two and four-byte characters, one text filling the
    // field, a malformed sequence, then the string assigned again and a focus loss.
    Seed(Text("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") + Text("\xF0\x9F\x98\x80!") + "\x04" +
         Text("0123456789abcdef0123456789abcdef") + Text("\xC3(\xE2\x82\xF0\x9F\x98") + "\x05\x04" + "\x03\x01" +
         "\x04");
    // A long run of text, past the keyboard string's length.
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += Text("abcdefghijklmnopqrstuvwxyz012345");
    Seed(many + "\x04");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"text_input", true, Run, Seeds};
