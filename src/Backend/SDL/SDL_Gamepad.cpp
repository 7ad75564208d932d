/*
 * Keeps a list of the joysticks and game controllers opened through SDL and answers reads of their
 * buttons, axes and hats. Nothing is found until SDLPad_Start has succeeded; after that
 * SDLPad_Scan alone fills the list, closing devices that left and opening new ones. The reads look
 * a device up by handle, or by list position for the legacy calls, and check that it is still
 * attached, so one that left between two scans already reads as gone. SDLPad_Stop closes the
 * devices before it shuts the subsystems down.
 */
#include "Backend/SDL/SDL_Gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One opened device. With `controller` set, `joystick` is borrowed from it and goes when the
// controller is closed; without it, `joystick` was opened on its own.
struct OpenPad
{
    SDL_JoystickID id;
    SDL_Joystick* joystick;         // always set
    SDL_GameController* controller; // set for game controllers
    PadDeviceInfo info;
};

bool s_started = false;
// The position doubles as the legacy id: when the device at 0 is removed, the one at 1 becomes the
// new 0.
std::vector<OpenPad> s_pads; // in the order they were opened

// Points into s_pads, so the result holds only until a scan or stop changes the vector. Null for a
// handle that is not open.
OpenPad* Find(int32_t handle)
{
    for (OpenPad& pad : s_pads)
        if (pad.id == handle)
            return &pad;
    return nullptr;
}

// Dividing by 32768 maps -32768 to exactly -1 and 32767 to about 0.99997, so the positive end
// stays just below 1.
float AxisOf(int16_t raw) { return std::clamp(static_cast<float>(raw) / 32768.0f, -1.0f, 1.0f); }

// Closing a controller also releases its joystick, so exactly one of the two calls is made. The
// list entry stays; the caller removes it.
void Close(OpenPad& pad)
{
    if (pad.controller != nullptr)
        SDL_GameControllerClose(pad.controller);
    else
        SDL_JoystickClose(pad.joystick);
}

bool Attached(const OpenPad& pad) { return SDL_JoystickGetAttached(pad.joystick) == SDL_TRUE; }

} // namespace

bool SDLPad_Start()
{
    // SDL counts subsystem starts, so a repeated call must not start them again: SDLPad_Stop quits
    // them once.
    if (s_started)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    s_started = true;
    return true;
}

void SDLPad_Stop()
{
    if (!s_started)
        return;
    // The devices must be closed while their subsystems still run.
    for (OpenPad& pad : s_pads)
        Close(pad);
    s_pads.clear();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    s_started = false;
}

bool SDLPad_Started() { return s_started; }

void SDLPad_Update()
{
    if (s_started)
        SDL_GameControllerUpdate();
}

int SDLPad_Scan(PadDeviceInfo* out, int capacity)
{
    if (!s_started)
        return 0;
    // Refreshes SDL's view of what is attached, on which both passes below depend.
    SDL_JoystickUpdate();
    // Devices that went away.
    for (size_t i = 0; i < s_pads.size();) {
        if (!Attached(s_pads[i])) {
            Close(s_pads[i]);
            // The devices behind move down one place, so i must stay to test the one that now
            // stands there.
            s_pads.erase(s_pads.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // New ones.
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        // SDL answers -1 for an index that is no longer valid; a device already open keeps its
        // entry and its place.
        if (id < 0 || Find(id) != nullptr)
            continue;
        // Starts with both pointers null, which the fallback below tests.
        OpenPad pad{};
        pad.id = id;
        if (SDL_IsGameController(index) == SDL_TRUE) {
            pad.controller = SDL_GameControllerOpen(index);
            if (pad.controller != nullptr)
                pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
        }
        // A device that is no game controller, or could not be opened as one, is opened raw and
        // reported with info.controller false.
        if (pad.joystick == nullptr) {
            pad.controller = nullptr;
            pad.joystick = SDL_JoystickOpen(index);
        }
        // A device that cannot be opened is not recorded, so the next scan tries it again.
        if (pad.joystick == nullptr)
            continue;
        pad.info.handle = id;
        pad.info.controller = pad.controller != nullptr;
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(pad.joystick), pad.info.guid, sizeof pad.info.guid);
        const char* name = pad.controller != nullptr ? SDL_GameControllerName(pad.controller)
                                                     : SDL_JoystickName(pad.joystick);
        std::snprintf(pad.info.name, sizeof pad.info.name, "%s", name != nullptr ? name : "");
        s_pads.push_back(pad);
    }
    // With 3 devices open and a capacity of 2, two entries are written and 3 is returned, which
    // tells the caller that its room was too small.
    const int n = std::min(capacity, static_cast<int>(s_pads.size()));
    for (int i = 0; i < n; ++i)
        out[i] = s_pads[static_cast<size_t>(i)].info;
    return static_cast<int>(s_pads.size());
}

bool SDLPad_ReadController(int32_t handle, float buttons[kPadControllerButtons], float axes[kPadControllerAxes])
{
    OpenPad* pad = Find(handle);
    // A raw joystick is refused here even while attached. The arrays are left untouched on
    // failure.
    if (pad == nullptr || pad->controller == nullptr || !Attached(*pad))
        return false;
    SDL_GameController* c = pad->controller;
    // Indexed by output slot. The two INVALID entries hold the places of the triggers, which SDL
    // reports as axes; the loop sets them to 0 and the lines after it fill them.
    static const SDL_GameControllerButton kOrder[kPadControllerButtons] = {SDL_CONTROLLER_BUTTON_DPAD_UP,
                                                                           SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                                           SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                                                           SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                                                           SDL_CONTROLLER_BUTTON_START,
                                                                           SDL_CONTROLLER_BUTTON_BACK,
                                                                           SDL_CONTROLLER_BUTTON_LEFTSTICK,
                                                                           SDL_CONTROLLER_BUTTON_RIGHTSTICK,
                                                                           SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                                                           SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                                                           SDL_CONTROLLER_BUTTON_INVALID,
                                                                           SDL_CONTROLLER_BUTTON_INVALID,
                                                                           SDL_CONTROLLER_BUTTON_A,
                                                                           SDL_CONTROLLER_BUTTON_B,
                                                                           SDL_CONTROLLER_BUTTON_X,
                                                                           SDL_CONTROLLER_BUTTON_Y};
    for (int i = 0; i < kPadControllerButtons; ++i)
        buttons[i] = kOrder[i] == SDL_CONTROLLER_BUTTON_INVALID
                         ? 0.0f
                         : (SDL_GameControllerGetButton(c, kOrder[i]) != 0 ? 1.0f : 0.0f);
    // Triggers read 0..32767.
    buttons[10] = std::max(0.0f, AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT)));
    buttons[11] = std::max(0.0f, AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)));
    // SDL's vertical axes grow downwards; the standard slots grow upwards.
    axes[0] = AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    // Stick fully up reads -32768, which is -1 and becomes 1 here.
    axes[1] = -AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    axes[2] = AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
    axes[3] = -AxisOf(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
}

bool SDLPad_ReadJoystick(int32_t handle, float* buttons, int maxButtons, int* buttonCount, float* axes, int maxAxes,
                         int* axisCount, int32_t* hats, int maxHats, int* hatCount)
{
    OpenPad* pad = Find(handle);
    if (pad == nullptr || !Attached(*pad))
        return false;
    SDL_Joystick* j = pad->joystick;
    // SDL reports a negative count on error and the caller's room may be negative too; both end as
    // 0, so nothing is written.
    const int nb = std::clamp(SDL_JoystickNumButtons(j), 0, std::max(0, maxButtons));
    const int na = std::clamp(SDL_JoystickNumAxes(j), 0, std::max(0, maxAxes));
    const int nh = std::clamp(SDL_JoystickNumHats(j), 0, std::max(0, maxHats));
    for (int i = 0; i < nb; ++i)
        buttons[i] = SDL_JoystickGetButton(j, i) != 0 ? 1.0f : 0.0f;
    for (int i = 0; i < na; ++i)
        axes[i] = AxisOf(SDL_JoystickGetAxis(j, i));
    for (int i = 0; i < nh; ++i)
        hats[i] = SDL_JoystickGetHat(j, i) & 0xF; // SDL's bits are up 1, right 2, down 4, left 8
    *buttonCount = nb;
    *axisCount = na;
    *hatCount = nh;
    return true;
}

void SDLPad_SetVibration(int32_t handle, float left, float right)
{
    OpenPad* pad = Find(handle);
    if (pad == nullptr)
        return;
    // Clamping first keeps the product within 16 bits: 0.5 gives 32767, and 1 or more gives 65535.
    const auto strength = [](float v) { return static_cast<Uint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f); };
    // The rumble ends by itself after 100 milliseconds, so a lasting one needs repeated calls.
    SDL_JoystickRumble(pad->joystick, strength(left), strength(right), 100);
}

bool SDLPad_LegacyPresent(int id)
{
    return id >= 0 && static_cast<size_t>(id) < s_pads.size() && Attached(s_pads[static_cast<size_t>(id)]);
}

bool SDLPad_LegacyRead(int id, int32_t* x, int32_t* y, uint32_t* buttons)
{
    if (!SDLPad_LegacyPresent(id))
        return false;
    // An axis at rest reads 0 and becomes 32768; an axis the device lacks answers the fixed middle
    // value 32767.
    SDL_Joystick* j = s_pads[static_cast<size_t>(id)].joystick;
    *x = SDL_JoystickNumAxes(j) > 0 ? SDL_JoystickGetAxis(j, 0) + 32768 : 32767;
    *y = SDL_JoystickNumAxes(j) > 1 ? SDL_JoystickGetAxis(j, 1) + 32768 : 32767;
    uint32_t bits = 0;
    // Buttons past the 32nd have no bit in the word and are left out.
    const int nb = std::min(SDL_JoystickNumButtons(j), 32);
    for (int i = 0; i < nb; ++i)
        if (SDL_JoystickGetButton(j, i) != 0)
            bits |= 1u << i;
    *buttons = bits;
    return true;
}
