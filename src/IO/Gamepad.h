#pragma once
// Gamepads: a table of device slots addressed by index from the gamepad_* built-ins. Slots 0-3
// hold game controllers in the standard button order; slots 4-11 hold other joysticks, read raw
// and, when the mapping database knows the product, presented in the standard order too. Once a
// step the input latch reads every connected device into its slot, keeping the previous reading
// so that scripts can ask for held, pressed and released buttons. A slot that connects or
// disconnects posts the asynchronous system event with "gamepad discovered" / "gamepad lost".
//
// Main thread only.

#include <cstdint>
#include <string>

constexpr int kGamepadBindingCount = 21;
constexpr int kGamepadControllerSlots = 4;
constexpr int kGamepadRawSlots = 8;
constexpr int kGamepadRawButtons = 128;
constexpr int kGamepadRawAxes = 40;
constexpr int kGamepadRawHats = 4;

enum GamepadPlatform : int32_t
{
    kGamepadPlatformWindows = 0,
    kGamepadPlatformMac = 1,
    kGamepadPlatformAndroid = 4,
    kGamepadPlatformLinux = 6,
};
// The platform this build runs on, the one mappings are looked up for.
constexpr int32_t kGamepadThisPlatform = kGamepadPlatformLinux;

struct GamepadBinding
{
    int32_t kind = 0; // 0 none, 1 axis, 2 button, 3 hat
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t signFlags = 0;
};

struct GamepadMapping
{
    std::string guid;
    std::string name;
    int32_t platform = kGamepadThisPlatform;
    bool inDatabase = false;
    GamepadBinding bindings[kGamepadBindingCount];

    std::string ToString() const;
    // Presents a raw reading in the standard order (17 buttons, 4 axes, then the raw ones no
    // binding used). Bindings naming a raw input the device does not have read 0.
    void Apply(const float* rawButtons, int buttonCount, const float* rawAxes, int axisCount, const int32_t* rawHats,
               int hatCount, float* outButtons, int* outButtonCount, float* outAxes, int* outAxisCount) const;
};

// Null when the line has fewer than two ','. Values that cannot be read are reported and left
// empty. The caller owns the mapping.
GamepadMapping* GamepadDB_ParseLine(const char* line);
// Adds every mapping line of a text ('#' lines skipped); returns how many were added.
int GamepadDB_AddText(const char* text, size_t length);
int GamepadDB_AddFile(const char* name);
// The newest mapping of this platform for a GUID text (case ignored), or null.
const GamepadMapping* GamepadDB_Find(const char* guid);
// Every mapping, newest first, each followed by "\n".
std::string GamepadDB_ToString();
// Empties the database (tests).
void GamepadDB_Clear();
// The built-in text, "gamecontrollerdb.txt" and SDL_GAMECONTROLLERCONFIG, in that order.
void GamepadDB_Fill();

// Start-up (after the window): starts the device layer, builds the slot table and binds the
// devices attached now. Without a device layer the table stays empty.
void Gamepad_Init();
// Once a step from the input latch.
void Gamepad_Update();
// Devices came or went (the window's device-change message).
void Gamepad_OnDeviceChange();
// "gamepad discovered" for every connected slot (a game restart).
void Gamepad_PostAllDiscovered();
void Gamepad_Shutdown();
int Gamepad_SlotCount();
// Grows the slot table with empty (disconnected) slots of the raw-device kind, or drops its last
// slots, to `count` slots (a negative count empties it).
void Gamepad_SetCount(int count);

// The 29 built-ins.
void Gamepad_RegisterBuiltins();
