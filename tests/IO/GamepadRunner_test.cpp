// Gamepads in the runner: a written bytecode game reads the gamepad built-ins every step and
// prints the asynchronous system events it gets. The runner runs in a forked child whose frames
// first drive SDL virtual joysticks (a game controller and a raw joystick with more buttons than a
// slot holds), then run the game's own step.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
// Pushes string(name(args...)) with numeric arguments.
std::function<void(CBytecode&)> Query(const std::string& name, std::vector<double> args)
{
    return [name, args](CBytecode& c) {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            Number(c, *it);
        c.Call(name, static_cast<int>(args.size())).Call("string", 1);
    };
}
std::function<void(CBytecode&)> LoadKey(const std::string& key)
{
    return [key](CBytecode& c) {
        Text(c, key);
        c.PushBuiltin("async_load").Call("ds_map_find_value", 2).Call("string", 1);
    };
}
void ShowParts(CBytecode& c, const std::string& label, const std::vector<std::function<void(CBytecode&)>>& parts)
{
    Text(c, "OUT:" + label);
    for (const auto& part : parts) {
        Text(c, " ");
        c.Binary(Add, V, V);
        part(c);
        c.Binary(Add, V, V);
    }
    c.Call("show_debug_message", 1).Popz(V);
}

int s_frame = 0;
SDL_Joystick* s_controller = nullptr;
SDL_Joystick* s_raw = nullptr;
int s_controllerIndex = -1;

int Attach(SDL_JoystickType type, int axes, int buttons, int hats, const char* name)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

// Frame 2 plugs both devices in; frame 4 presses controller A, pushes its left stick right and
// its left trigger half way, and on the raw joystick presses button 150 (beyond a slot's room)
// and button 3 and pushes the hat up-right; frame 6 lets A go; frame 8 unplugs the controller.
void Frame()
{
    ++s_frame;
    if (s_frame == 2) {
        s_controllerIndex = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX,
                                   0, "Test Controller");
        s_controller = SDL_JoystickOpen(s_controllerIndex);
        const int raw = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 200, 1, "Test Stick");
        s_raw = SDL_JoystickOpen(raw);
        std::fprintf(stderr, "ATTACHED %d %d\n", s_controller != nullptr, s_raw != nullptr);
    } else if (s_frame == 4) {
        SDL_JoystickSetVirtualButton(s_controller, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickSetVirtualAxis(s_controller, SDL_CONTROLLER_AXIS_LEFTX, 32767);
        SDL_JoystickSetVirtualAxis(s_controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT,
                                   0); // a raw trigger spans the whole axis range
        SDL_JoystickSetVirtualButton(s_raw, 150, 1);
        SDL_JoystickSetVirtualButton(s_raw, 3, 1);
        SDL_JoystickSetVirtualHat(s_raw, 0, SDL_HAT_RIGHTUP);
    } else if (s_frame == 6) {
        SDL_JoystickSetVirtualButton(s_controller, SDL_CONTROLLER_BUTTON_A, 0);
    } else if (s_frame == 8) {
        SDL_JoystickClose(s_controller);
        SDL_JoystickDetachVirtual(s_controllerIndex);
    }
    DoAStep();
    if (s_frame == 10)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

} // namespace

class GamepadRunner : public ScratchFolderTest
{
};

TEST_F(GamepadRunner, VirtualDevicesDriveTheGamepadBuiltinsAndHotPlugEvents)
{
    constexpr double kFace1 = 0x8001, kShoulderLB = 0x8007, kAxisLH = 0x8011;
    CBytecode step;
    Number(step, 1);
    step.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
    ShowParts(step, "pad",
              {[](CBytecode& c) { c.PushVar(kGlobal, "steps").Call("string", 1); }, Query("gamepad_is_connected", {0}),
               Query("gamepad_button_check", {0, kFace1}), Query("gamepad_button_check_pressed", {0, kFace1}),
               Query("gamepad_button_check_released", {0, kFace1}), Query("gamepad_axis_value", {0, kAxisLH}),
               Query("gamepad_button_value", {0, kShoulderLB}), Query("gamepad_is_connected", {4}),
               Query("gamepad_button_count", {4}), Query("gamepad_button_check", {4, 3}),
               Query("gamepad_button_check", {4, 150}), Query("gamepad_hat_value", {4, 0})});
    step.PushD(0).Popz(D);

    CBytecode create;
    Number(create, 0);
    create.PopVar(kGlobal, "steps", V);
    ShowParts(create, "start",
              {Query("gamepad_get_device_count", {}), Query("gamepad_is_supported", {}), Query("gamepad_get_guid", {0}),
               Query("gamepad_get_guid", {12})});
    create.PushD(0).Popz(D);

    CBytecode system;
    ShowParts(system, "system", {LoadKey("event_type"), LoadKey("pad_index")});
    system.PushD(0).Popz(D);

    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_pad", {{0, 0, 1}, {7, 75, 2}, {3, 0, 3}},
        {{"obj_pad_create", create, 4, 0, 0}, {"obj_pad_system", system, 4, 0, 0}, {"obj_pad_step", step, 4, 0, 0}});

    const std::string file = m_folder + "/data.win";
    BytecodeGame_WriteFile(game, file);
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", file}, [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // SDL keeps joystick input from windows without the focus, and the offscreen one has none.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        alarm(60);
        Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exitCode, 0) << all;
    // Twelve slots, SDL's layer present; controller slots have no GUID, slot 12 is outside.
    EXPECT_NE(all.find("OUT:start 12 1 none device index out of range\n"), std::string::npos) << all;
    EXPECT_NE(all.find("ATTACHED 1 1\n"), std::string::npos) << all;
    // Hot-plug: both devices found, then the controller lost.
    EXPECT_NE(all.find("OUT:system gamepad discovered 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:system gamepad discovered 4\n"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:system gamepad lost 0\n"), std::string::npos) << all;
    // Step 1: nothing attached yet.
    EXPECT_NE(all.find("OUT:pad 1 0 0 0 0 0 0 0 0 0 0 0\n"), std::string::npos) << all;
    // Step 4: A pressed, the stick right, the trigger half way; the raw stick keeps 128 of its
    // 200 buttons, reads button 3, not 150, and the hat up-right.
    EXPECT_NE(all.find("OUT:pad 4 1 1 1 0 1.00 0.50 1 128 1 0 3\n"), std::string::npos) << all;
    // Step 5: A held, no longer pressed; step 6: released.
    EXPECT_NE(all.find("OUT:pad 5 1 1 0 0 1.00 0.50 1 128 1 0 3\n"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:pad 6 1 0 0 1 1.00 0.50 1 128 1 0 3\n"), std::string::npos) << all;
    // Step 9: the controller is gone and reads nothing; the raw stick stays.
    EXPECT_NE(all.find("OUT:pad 9 0 0 0 0 0 0 1 128 1 0 3\n"), std::string::npos) << all;
}
