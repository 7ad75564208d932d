/*
 * Keeps a list of gamepad slots filled from the SDL device layer, and a database of mappings that
 * bring raw joystick input into a standard order. Gamepad_Init creates the slots, and Rescan ties
 * attached devices to free slots of the same kind, posting an event for each connection change.
 * Every Gamepad_Update shifts the current values to the previous ones and reads new ones, which is
 * how presses and releases are detected. Controller slots are read in a fixed order, while raw
 * slots pass through a mapping if they have one. Slots point into the database unless they own
 * their mapping, so clearing the database has to detach them.
 */
#include "Code/Code_Library.h"
#include "IO/Gamepad.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Backend/SDL/SDL_Gamepad.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Events.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Code/Async_Queue.h"
#include "Base/CommandLine.h"

namespace {

// ---- Mapping database ------------------------------------------------------------------------

const char* const kBindingKeys[kGamepadBindingCount] = {
    "a",     "b",     "x",         "y",          "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide", "start", "leftstick", "rightstick", "dpup",         "dpdown",        "dpleft",      "dpright",
    "leftx", "lefty", "rightx",    "righty",     "back"};

// The mappings known without any file. Lines for other platforms stay for scripts that read
// the database back; they are never found for a device here.
const char kBuiltinMappings[] =
    "# Windows - DINPUT\n"
    "4c05c405000000000000504944564944,Sony DualShock 4,a:b1,b:b2,y:b3,x:b0,start:b9,guide:b12,back:b13,"
    "leftstick:b10,rightstick:b11,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpleft:h0.8,dpdown:h0.4,"
    "dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a5,lefttrigger:a3,righttrigger:a4,platform:Windows,\n";

// Newest last; lookups walk from the back.
std::vector<std::unique_ptr<GamepadMapping>> s_database;

// The position in kBindingKeys is also the index into GamepadMapping::bindings: "a" is 0, "leftx"
// is 16 and "back" is 20. Case is ignored, and an unknown key gives -1, which lets the parser skip
// it.
int BindingSlot(const std::string& key)
{
    for (int i = 0; i < kGamepadBindingCount; ++i)
        if (strcasecmp(key.c_str(), kBindingKeys[i]) == 0)
            return i;
    return -1;
}

// A decimal number of at most 4 digits at `text`; -1 when none.
int ReadIndex(const char* text, const char** end)
{
    // Starting at -1 tells "no digits" apart from a real 0. The four-digit limit keeps the number
    // within 9999: "12345" yields 1234 and leaves end at the 5.
    int value = -1, digits = 0;
    while (text[0] >= '0' && text[0] <= '9' && digits < 4) {
        // The first digit replaces the -1 instead of being added to it: "12" goes from -1 to 1 to
        // 12.
        value = (value < 0 ? 0 : value * 10) + (text[0] - '0');
        ++text;
        ++digits;
    }
    if (end != nullptr)
        *end = text;
    return value;
}

// Reads one binding value; false (reported) when it is not a binding.
bool ParseBinding(const std::string& value, GamepadBinding& binding)
{
    // Accepts an optional sign, a kind letter and an index. "b7" is button 7, "h0.4" is hat 0 with
    // mask 4, and "-a2~" is axis 2 with flags 2 + 4 = 6, where '+' gives 1, '-' gives 2 and a
    // trailing '~' adds 4.
    const char* p = value.c_str();
    int32_t sign = 0;
    if (*p == '+' || *p == '-') {
        sign = *p == '+' ? 1 : 2;
        ++p;
    }
    GamepadBinding b;
    b.signFlags = sign;
    const char kind = *p;
    const char* end = nullptr;
    if (kind == 'a') {
        b.kind = 1;
        b.index = ReadIndex(p + 1, &end);
        if (b.index >= 0 && *end == '~')
            b.signFlags |= 4;
    } else if (kind == 'b') {
        b.kind = 2;
        b.index = ReadIndex(p + 1, &end);
    } else if (kind == 'h') {
        b.kind = 3;
        b.index = ReadIndex(p + 1, &end);
        if (b.index >= 0 && *end == '.')
            b.hatMask = ReadIndex(end + 1, nullptr);
        // A hat has four direction bits, so a mask above 15 can't be right, and "h0." without
        // digits yields -1. Both are turned into a bad index so that the common error path below
        // reports them.
        if (b.hatMask < 0 || b.hatMask > 15)
            b.index = -1;
    }
    if (b.kind == 0 || b.index < 0) {
        g_OutputConsole->Output("Unable to parse gamepad mapping value - %s\n", value.c_str());
        return false;
    }
    // Written only on success, so a bad value leaves the target binding as it was.
    binding = b;
    return true;
}

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- Slots -----------------------------------------------------------------------------------

struct GamepadDevice
{
    bool controller = false; // a standard-order slot (0-3)
    bool connected = false;
    // A negative handle marks the slot as free: Rescan may bind it, and Gamepad_Update passes over
    // it.
    int32_t handle = -1; // the device layer's handle while bound
    // How many entries of the arrays below are live. The arrays keep their full size, and a read
    // beyond these counts gives 0.
    int buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> buttons, previousButtons, axes, previousAxes;
    std::vector<int32_t> hats, previousHats;
    // Set only by a mapping under test. While it is set, mapping points at it; otherwise mapping
    // points into the database or is null.
    std::unique_ptr<GamepadMapping> ownMapping; // a mapping under test, owned by the slot
    const GamepadMapping* mapping = nullptr;
    std::string guid;
    float threshold = 0.5f;
    float deadzone = 0.0f;
    float vibrationLeft = 0.0f, vibrationRight = 0.0f;
    // True once a level of zero has gone out to the device, so that a still motor isn't commanded
    // again at each update.
    bool vibrationSent = false;
    std::string description;

    // The arrays get their final size here. ReadSlot copies into them without resizing, so the
    // room given must cover the largest read for this kind of slot.
    GamepadDevice(bool isController, int buttonRoom, int axisRoom, int hatRoom)
        : controller(isController), buttons(static_cast<size_t>(buttonRoom)),
          previousButtons(static_cast<size_t>(buttonRoom)), axes(static_cast<size_t>(axisRoom)),
          previousAxes(static_cast<size_t>(axisRoom)), hats(static_cast<size_t>(hatRoom)),
          previousHats(static_cast<size_t>(hatRoom))
    {
    }

    void ClearValues()
    {
        for (auto* v : {&buttons, &previousButtons, &axes, &previousAxes})
            std::fill(v->begin(), v->end(), 0.0f);
        std::fill(hats.begin(), hats.end(), 0);
        std::fill(previousHats.begin(), previousHats.end(), 0);
    }
    // Has to run just before new values are stored: Pressed and Released compare exactly one
    // update with the one before.
    void MoveOn()
    {
        previousButtons = buttons;
        previousAxes = axes;
        previousHats = hats;
    }
    // An owned mapping wins over m, and passing null for both leaves the slot unmapped. The
    // earlier owned mapping is freed by the move, so the plain pointer is set right after it.
    void SetMapping(const GamepadMapping* m, std::unique_ptr<GamepadMapping> owned)
    {
        ownMapping = std::move(owned);
        mapping = ownMapping != nullptr ? ownMapping.get() : m;
    }

    // The half of axis `a` a button reading takes (0x2000: the negative half).
    float AxisHalf(const std::vector<float>& values, int a, bool negative) const
    {
        // Turns half an axis into a button value from 0 to 1. With a dead zone of 0.2, an axis at
        // -0.7 reads 0.7 on the negative half and 0 on the positive one; at -0.1 both halves read
        // 0.
        if (a < 0 || a >= axisCount)
            return 0.0f;
        const float v = values[static_cast<size_t>(a)];
        if (negative)
            return v < -deadzone ? std::fabs(v) : 0.0f;
        return v > deadzone ? v : 0.0f;
    }
    // The current (or previous) value of button index `b` with its flags.
    float ButtonRaw(int b, bool current) const
    {
        // Flag 0x1000 reads an axis as if it were a button, with the axis number in the low 12
        // bits. 0x3001 is therefore the negative half of axis 1.
        const std::vector<float>& values = current ? buttons : previousButtons;
        if (b & 0x1000)
            return AxisHalf(current ? axes : previousAxes, b & 0xFFF, (b & 0x2000) != 0);
        if (b < 0 || b >= buttonCount)
            return 0.0f;
        return values[static_cast<size_t>(b)];
    }
    bool Down(int b) const { return ButtonRaw(b, true) >= threshold; }
    // True only for the update in which the value crosses the threshold. With 0.5, going from 0.3
    // to 0.6 is a press; staying at 0.6 on the next update is just Down.
    bool Pressed(int b) const { return ButtonRaw(b, true) >= threshold && ButtonRaw(b, false) < threshold; }
    bool Released(int b) const { return ButtonRaw(b, true) < threshold && ButtonRaw(b, false) >= threshold; }
    float AxisValue(int a) const
    {
        // 0x8000 flips the sign of the result, and 0x1000 reads a button as an axis. MapAxis
        // produces the sign flag for the vertical axes of controller slots.
        const bool negate = (a & 0x8000) != 0;
        a &= 0x7FFF;
        float v = 0.0f;
        if (a & 0x1000) {
            const int b = a & 0xFFF;
            v = b < buttonCount ? buttons[static_cast<size_t>(b)] : 0.0f;
        } else if (a >= 0 && a < axisCount) {
            v = axes[static_cast<size_t>(a)];
            const float d = deadzone;
            // The range beyond the dead zone is stretched back to 0..1, so the value doesn't jump
            // at its edge: with 0.2, an input of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5. A dead zone of
            // 1 would divide by zero, so there a full deflection gives plain 1 or -1.
            if (d > 0.0f) {
                if (std::fabs(v) < d)
                    v = 0.0f;
                else if (d >= 1.0f)
                    v = v < 0 ? -1.0f : 1.0f;
                else
                    v = (v < 0 ? -1.0f : 1.0f) * (std::fabs(v) - d) / (1.0f - d);
            }
        }
        return negate ? -v : v;
    }
    int32_t HatValue(int h) const { return h >= 0 && h < hatCount ? hats[static_cast<size_t>(h)] : 0; }
};

// The position in this list is the pad index scripts use and the one reported in events, so slots
// of unplugged devices stay in place.
std::vector<std::unique_ptr<GamepadDevice>> s_slots;
bool s_noteShown = false;

int IndexOf(const GamepadDevice* slot)
{
    for (size_t i = 0; i < s_slots.size(); ++i)
        if (s_slots[i].get() == slot)
            return static_cast<int>(i);
    return -1;
}

// Tells scripts through a map with the event type and pad index. When the map services aren't all
// set or no map can be made, the event is dropped and the slot's state still changes.
void PostConnection(int index, bool connected)
{
    const AsyncMapServices* services = Async_GetMapServices();
    if (services == nullptr || services->create == nullptr || services->addText == nullptr ||
        services->addReal == nullptr)
        return;
    const int32_t map = services->create();
    if (map < 0)
        return;
    services->addText(map, "event_type", connected ? "gamepad discovered" : "gamepad lost");
    services->addReal(map, "pad_index", index);
    AsyncPostEvent(map, 75);
}

void SetConnected(GamepadDevice& slot, bool connected)
{
    // Only a real change posts an event; repeating the current state does nothing.
    if (slot.connected == connected)
        return;
    slot.connected = connected;
    PostConnection(IndexOf(&slot), connected);
    if (!connected) {
        slot.ClearValues();
        // With the counts at 0 the index checks fail, so a button held while the device was
        // unplugged no longer reads as down.
        slot.buttonCount = slot.axisCount = slot.hatCount = 0;
    }
}

// The GUID, mapping, threshold and dead zone stay with the slot, so a device bound here later
// meets the same threshold and dead zone.
void Unbind(GamepadDevice& slot)
{
    slot.description.clear();
    SetConnected(slot, false);
    slot.handle = -1;
}

// Connects last, so the slot already has its handle and description when the event is posted. A
// raw slot's counts aren't known yet; the first ReadSlot fills them.
void Bind(GamepadDevice& slot, const PadDeviceInfo& device)
{
    slot.handle = device.handle;
    slot.vibrationLeft = slot.vibrationRight = 0.0f;
    // Makes the next update send the zero levels once, which stops any vibration the new device
    // still has running.
    slot.vibrationSent = false;
    if (slot.controller) {
        slot.description = device.name;
        slot.buttonCount = kPadControllerButtons;
        slot.axisCount = kPadControllerAxes;
        slot.hatCount = 0;
    } else {
        slot.guid = device.guid;
        const GamepadMapping* mapping = GamepadDB_Find(device.guid);
        // Replaces a mapping under test as well. Null is a valid outcome: the slot then shows the
        // device in its own order.
        slot.SetMapping(mapping, nullptr);
        slot.description = mapping != nullptr ? mapping->name : std::string(device.name);
    }
    SetConnected(slot, true);
}

// Matches the attached devices with the slots: gone devices free their slots, new ones take the
// first free slot of their kind.
void Rescan()
{
    if (s_slots.empty() || !SDLPad_Started())
        return;
    PadDeviceInfo devices[32];
    // Capped at the array's size, so the loops below stay inside it even if the scan reports a
    // larger count.
    const int count = std::min(SDLPad_Scan(devices, 32), 32);
    // Slots are freed before new devices are placed, so a device swapped for another of its kind
    // can take the same slot in one pass.
    for (auto& slot : s_slots) {
        if (slot->handle < 0)
            continue;
        bool present = false;
        for (int i = 0; i < count && !present; ++i)
            present = devices[i].handle == slot->handle;
        if (!present)
            Unbind(*slot);
    }
    for (int i = 0; i < count; ++i) {
        bool bound = false;
        for (auto& slot : s_slots)
            bound = bound || slot->handle == devices[i].handle;
        if (bound)
            continue;
        // Controllers only go to controller slots and raw joysticks only to raw ones. When no
        // matching slot is free, the device stays unbound until a later rescan finds room.
        for (auto& slot : s_slots)
            if (slot->handle < 0 && slot->controller == devices[i].controller) {
                Bind(*slot, devices[i]);
                break;
            }
    }
}

void ReadSlot(GamepadDevice& slot)
{
    if (slot.controller) {
        float buttons[kPadControllerButtons], axes[kPadControllerAxes];
        // A failed read is taken as a lost device, so the slot is freed here without waiting for a
        // device change notice.
        if (!SDLPad_ReadController(slot.handle, buttons, axes)) {
            Unbind(slot);
            return;
        }
        slot.MoveOn();
        std::copy(buttons, buttons + kPadControllerButtons, slot.buttons.begin());
        std::copy(axes, axes + kPadControllerAxes, slot.axes.begin());
        const bool quiet = slot.vibrationLeft == 0.0f && slot.vibrationRight == 0.0f;
        // A running motor gets its levels at each update, a resting one only once. After a change
        // from 0.5 to 0 the zero is sent, vibrationSent becomes true, and nothing more goes out
        // until the levels are set again.
        if (!quiet || !slot.vibrationSent) {
            SDLPad_SetVibration(slot.handle, slot.vibrationLeft, slot.vibrationRight);
            slot.vibrationSent = quiet;
        }
        return;
    }
    float rawButtons[kGamepadRawButtons], rawAxes[kGamepadRawAxes];
    int32_t rawHats[kGamepadRawHats];
    int nb = 0, na = 0, nh = 0;
    if (!SDLPad_ReadJoystick(slot.handle, rawButtons, kGamepadRawButtons, &nb, rawAxes, kGamepadRawAxes, &na, rawHats,
                             kGamepadRawHats, &nh)) {
        Unbind(slot);
        return;
    }
    slot.MoveOn();
    // Apply writes straight into the slot's arrays and sets the counts of buttons and axes. Hat
    // bindings show up there as values of 0 or 1.
    if (slot.mapping != nullptr) {
        slot.mapping->Apply(rawButtons, nb, rawAxes, na, rawHats, nh, slot.buttons.data(), &slot.buttonCount,
                            slot.axes.data(), &slot.axisCount);
        return;
    }
    // Without a mapping the device's own order and counts are used, hats included.
    slot.buttonCount = nb;
    slot.axisCount = na;
    slot.hatCount = nh;
    std::copy(rawButtons, rawButtons + nb, slot.buttons.begin());
    std::copy(rawAxes, rawAxes + na, slot.axes.begin());
    std::copy(rawHats, rawHats + nh, slot.hats.begin());
}

// Lets the older joystick functions read through the same SDL layer. Gamepad_Init installs it and
// Gamepad_Shutdown withdraws it.
JoystickPlatform s_legacy{SDLPad_LegacyPresent, SDLPad_LegacyRead};

} // namespace

// ---- GamepadMapping --------------------------------------------------------------------------

std::string GamepadMapping::ToString() const
{
    // Writes the line format that GamepadDB_ParseLine reads: GUID, name, platform, then one
    // key:value field for each binding that is set.
    std::string text = guid + "," + name + ",platform:";
    switch (platform) {
    case kGamepadPlatformMac: text += "Mac OS X"; break;
    case kGamepadPlatformAndroid: text += "android"; break;
    case kGamepadPlatformLinux: text += "linux"; break;
    default: text += "Windows"; break;
    }
    text += ",";
    char value[32];
    for (int i = 0; i < kGamepadBindingCount; ++i) {
        const GamepadBinding& b = bindings[i];
        if (b.kind == 1)
            std::snprintf(value, sizeof value, "a%d", b.index);
        else if (b.kind == 2)
            std::snprintf(value, sizeof value, "b%d", b.index);
        else if (b.kind == 3)
            std::snprintf(value, sizeof value, "h%d.%d", b.index, b.hatMask);
        else
            continue;
        text += kBindingKeys[i];
        text += ":";
        text += value;
        text += ",";
    }
    return text;
}

void GamepadMapping::Apply(const float* rawButtons, int buttonCount, const float* rawAxes, int axisCount,
                           const int32_t* rawHats, int hatCount, float* outButtons, int* outButtonCount, float* outAxes,
                           int* outAxisCount) const
{
    // The clamps keep the counts within the two arrays below, which are indexed with them.
    buttonCount = std::clamp(buttonCount, 0, kGamepadRawButtons);
    axisCount = std::clamp(axisCount, 0, kGamepadRawAxes);
    bool usedButton[kGamepadRawButtons] = {};
    bool usedAxis[kGamepadRawAxes] = {};
    // Indices come from outside text: a binding beyond what the device has reads 0.
    const auto read = [&](const GamepadBinding& b, bool asButton) -> float {
        switch (b.kind) {
        case 1:
            if (b.index < 0 || b.index >= axisCount)
                return 0.0f;
            // Only an axis read as an axis counts as used. A trigger bound to an axis gives a
            // button value, and the axis itself still appears among the extra axes.
            if (!asButton)
                usedAxis[b.index] = true;
            // An axis runs from -1 to 1 and a button from 0 to 1, so a trigger at rest at -1 gives
            // 0, the middle gives 0.5 and fully pressed gives 1.
            return asButton ? (rawAxes[b.index] + 1.0f) / 2.0f : rawAxes[b.index];
        case 2:
            if (b.index < 0 || b.index >= buttonCount)
                return 0.0f;
            if (asButton)
                usedButton[b.index] = true;
            return rawButtons[b.index];
        case 3:
            if (b.index < 0 || b.index >= hatCount)
                return 0.0f;
            // The mask picks a direction out of the hat's bits: a hat at 3 (up and right together)
            // gives 1 for mask 1 and for mask 2, and 0 for mask 4.
            return (rawHats[b.index] & b.hatMask) != 0 ? 1.0f : 0.0f;
        default: return 0.0f;
        }
    };
    // The standard controls come first at fixed places, reading 0 when unbound, so their indices
    // don't depend on the device: buttons 0-15 in key order, "back" at 16, and four stick axes at
    // 0-3.
    int nb = 0;
    for (int slot = 0; slot < 16; ++slot)
        outButtons[nb++] = read(bindings[slot], true);
    outButtons[nb++] = read(bindings[20], true);
    for (int slot = 16; slot < 20; ++slot)
        outAxes[slot - 16] = read(bindings[slot], false);
    int na = 4;
    // Raw buttons that no binding claimed follow from index 17 on, so they remain reachable. With
    // the built-in DualShock 4 mapping and 14 buttons, raw buttons 6, 7 and 8 become 17, 18 and
    // 19, for a count of 20.
    for (int i = 0; i < buttonCount && nb < kGamepadRawButtons; ++i)
        if (!usedButton[i])
            outButtons[nb++] = rawButtons[i];
    // With the same mapping and six axes, the sticks claim 0, 1, 2 and 5, so raw axes 3 and 4
    // follow as axes 4 and 5.
    for (int i = 0; i < axisCount && na < kGamepadRawAxes; ++i)
        if (!usedAxis[i])
            outAxes[na++] = rawAxes[i];
    *outButtonCount = nb;
    *outAxisCount = na;
}

// ---- Database --------------------------------------------------------------------------------

GamepadMapping* GamepadDB_ParseLine(const char* line)
{
    // The caller owns the returned mapping. Null means there was no text or fewer than two commas,
    // so GUID and name couldn't both be ended; bad bindings alone don't reject a line.
    if (line == nullptr)
        return nullptr;
    const std::string text = line;
    if (std::count(text.begin(), text.end(), ',') < 2)
        return nullptr;
    auto mapping = std::make_unique<GamepadMapping>();
    size_t start = 0;
    int field = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (field == 0) {
            mapping->guid = part;
        } else if (field == 1) {
            mapping->name = part;
        } else {
            // Parsing ends at the first field without a colon, which includes the empty field
            // after a trailing comma. What was read up to there is kept.
            const size_t colon = part.find(':');
            if (colon == std::string::npos)
                break;
            const std::string key = part.substr(0, colon), value = part.substr(colon + 1);
            if (strcasecmp(key.c_str(), "platform") == 0) {
                const std::string p = Lowered(value);
                // An unrecognised platform name counts as Windows, so GamepadDB_Find matches such
                // a mapping only where that is the current platform.
                mapping->platform = p == "mac os x"  ? kGamepadPlatformMac
                                    : p == "linux"   ? kGamepadPlatformLinux
                                    : p == "android" ? kGamepadPlatformAndroid
                                                     : kGamepadPlatformWindows;
            } else {
                const int slot = BindingSlot(key);
                // An empty value or one that ParseBinding refuses leaves this control unbound,
                // while the rest of the line still applies.
                if (slot >= 0 && !value.empty())
                    ParseBinding(value, mapping->bindings[slot]);
            }
        }
        ++field;
        if (end == text.size())
            break;
    }
    return mapping.release();
}

int GamepadDB_AddText(const char* text, size_t length)
{
    // Works by length, so the text needn't end in a zero byte, though a zero byte does end it
    // early. Lines starting with '#' are skipped, a line that can't be parsed is reported and
    // passed over, and the return value counts the mappings stored.
    if (text == nullptr)
        return 0;
    int added = 0;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != '\0')
            ++end;
        const std::string line(text + i, end - i);
        // A run of line ends closes one line.
        while (end < length && (text[end] == '\r' || text[end] == '\n'))
            ++end;
        // Jumps to the end so that bytes after a zero byte aren't read as further lines.
        if (end < length && text[end] == '\0')
            end = length;
        i = end;
        if (!line.empty() && line[0] == '#')
            continue;
        GamepadMapping* mapping = GamepadDB_ParseLine(line.c_str());
        if (mapping == nullptr) {
            g_DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
            continue;
        }
        mapping->inDatabase = true;
        s_database.emplace_back(mapping);
        ++added;
    }
    return added;
}

// The save area is tried first, so a file there takes the place of one with the same name in the
// program's directory. The result is 0 both for a missing file and for one without usable lines.
int GamepadDB_AddFile(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadFromSaveArea(name, &size);
    if (bytes == nullptr)
        bytes = LoadSave_LoadFromProgramDir(name, &size);
    if (bytes == nullptr)
        return 0;
    const int added = GamepadDB_AddText(reinterpret_cast<const char*>(bytes), size);
    MM_FREE(bytes);
    return added;
}

// Walking from the back makes the latest addition win, so a script can override a built-in mapping
// by adding a line with the same GUID. Mappings for other platforms are passed over.
const GamepadMapping* GamepadDB_Find(const char* guid)
{
    if (guid == nullptr)
        return nullptr;
    for (auto it = s_database.rbegin(); it != s_database.rend(); ++it)
        if ((*it)->platform == kGamepadThisPlatform && strcasecmp((*it)->guid.c_str(), guid) == 0)
            return it->get();
    return nullptr;
}

std::string GamepadDB_ToString()
{
    std::string text;
    for (auto it = s_database.rbegin(); it != s_database.rend(); ++it)
        text += (*it)->ToString() + "\n";
    return text;
}

// Slots that use a database entry are detached first, because the clear frees those entries and
// ReadSlot would follow the stale pointer. Mappings under test belong to their slots and stay in
// force.
void GamepadDB_Clear()
{
    for (auto& slot : s_slots)
        if (slot->ownMapping == nullptr)
            slot->mapping = nullptr;
    s_database.clear();
}

// The order sets the priority, since later entries win: the built-in lines, then the file, then
// the environment variable.
void GamepadDB_Fill()
{
    GamepadDB_AddText(kBuiltinMappings, sizeof kBuiltinMappings - 1);
    GamepadDB_AddFile("gamecontrollerdb.txt");
    if (const char* line = std::getenv("SDL_GAMECONTROLLERCONFIG")) {
        if (GamepadMapping* mapping = GamepadDB_ParseLine(line)) {
            mapping->inDatabase = true;
            s_database.emplace_back(mapping);
        }
    }
}

// ---- Slots -----------------------------------------------------------------------------------

void Gamepad_Init()
{
    // Starting over from nothing lets Gamepad_Init be called again without doubling the slots.
    Gamepad_Shutdown();
    if (!SDLPad_Start()) {
        g_DebugConsole->Output("Gamepads: no joystick layer, gamepad support disabled\n");
        return;
    }
    // Controller slots go in first, which gives them the lowest pad indices; raw slots follow and
    // are left out altogether when noDirectInput is set.
    for (int i = 0; i < kGamepadControllerSlots; ++i)
        s_slots.push_back(std::make_unique<GamepadDevice>(true, kPadControllerButtons, kPadControllerAxes, 0));
    if (!g_CommandLine.noDirectInput)
        for (int i = 0; i < kGamepadRawSlots; ++i)
            s_slots.push_back(
                std::make_unique<GamepadDevice>(false, kGamepadRawButtons, kGamepadRawAxes, kGamepadRawHats));
    Joystick_SetPlatform(&s_legacy);
    // Binds what is already plugged in, so those devices post their "gamepad discovered" events
    // during initialisation.
    Rescan();
}

// Meant to run once per frame: a second call would move the current values into the previous ones,
// and a press from the first call would be gone before a script could see it.
void Gamepad_Update()
{
    if (s_slots.empty())
        return;
    SDLPad_Update();
    for (auto& slot : s_slots)
        if (slot->handle >= 0)
            ReadSlot(*slot);
}

void Gamepad_OnDeviceChange()
{
    Joystick_Poll();
    Rescan();
}

// Repeats the discovery event for connected slots without changing them, for listeners that
// weren't there when the devices were bound.
void Gamepad_PostAllDiscovered()
{
    for (size_t i = 0; i < s_slots.size(); ++i)
        if (s_slots[i]->connected)
            PostConnection(static_cast<int>(i), true);
}

void Gamepad_Shutdown()
{
    // The joystick platform is installed only once slots exist, so without slots there is nothing
    // to withdraw.
    if (!s_slots.empty())
        Joystick_SetPlatform(nullptr);
    s_slots.clear();
    SDLPad_Stop();
}

int Gamepad_SlotCount() { return static_cast<int>(s_slots.size()); }

// A negative count is treated as 0. Added slots are of the raw kind, whatever their position, and
// stay empty until the next rescan. With no slots left, Gamepad_Update and Rescan return at once.
void Gamepad_SetCount(int count)
{
    g_OutputConsole->Output("Attempting to set gamepadcount to %d\n", count);
    const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
    if (wanted < s_slots.size()) {
        // The devices of dropped slots stay open: the next rescan binds them to a free slot.
        s_slots.resize(wanted);
        return;
    }
    while (s_slots.size() < wanted)
        s_slots.push_back(std::make_unique<GamepadDevice>(false, kGamepadRawButtons, kGamepadRawAxes, kGamepadRawHats));
}

// ---- Built-ins -------------------------------------------------------------------------------

namespace {

void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }
void SetText(RValue* result, const std::string& text) { RValue_InitString(result, text.c_str()); }

// The state built-ins say once when there is no device layer.
void NoteMissing()
{
    // Prints a single time however many built-ins ask, so a script polling each frame doesn't
    // flood the console.
    if (SDLPad_Started() || s_noteShown)
        return;
    s_noteShown = true;
    g_DebugConsole->Output("!!!!! %s not found. Gamepad support disabled\n", "SDL game controller support");
}

// Null for an index outside the list. Each built-in decides what that means, mostly by keeping the
// 0 it already stored in its result.
GamepadDevice* Slot(const RValue* args, int index)
{
    const int i = Arg_ToInt32(args, index);
    return i >= 0 && i < static_cast<int>(s_slots.size()) ? s_slots[static_cast<size_t>(i)].get() : nullptr;
}

// A script's button or axis code as a slot index.
int MapButton(const GamepadDevice& slot, int code)
{
    // Codes below 0x8000 are direct indices and pass through with their axis flags. Codes
    // 0x8001-0x8010 name standard controls: 0x8001 is button 12 on a controller slot, whose layer
    // has its own order, and button 0 on a raw slot, where Apply puts "a" first. Others give 0 on
    // a controller and are passed on unchanged for a raw slot.
    if (code < 0x8000)
        return code;
    if (slot.controller) {
        static const int kController[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
        return code >= 0x8001 && code <= 0x8010 ? kController[code - 0x8001] : 0;
    }
    return code >= 0x8001 && code <= 0x8010 ? code - 0x8001 : code;
}
int MapAxis(const GamepadDevice& slot, int code)
{
    // Works like MapButton for the four stick axes 0x8011-0x8014. On a controller slot the
    // vertical ones carry the 0x8000 flag, so 0x8012 becomes axis 1 with its sign flipped, while
    // on a raw slot it is plain axis 1.
    if (code < 0x8000)
        return code;
    if (slot.controller) {
        static const int kController[4] = {0, 1 | 0x8000, 2, 3 | 0x8000};
        return code >= 0x8011 && code <= 0x8014 ? kController[code - 0x8011] : 0;
    }
    return code >= 0x8011 && code <= 0x8014 ? code - 0x8011 : code;
}

LIBRARY_BUILTIN(F_IsSupported) { SetReal(result, SDLPad_Started() ? 1 : 0); }
LIBRARY_BUILTIN(F_DeviceCount) { SetReal(result, static_cast<double>(s_slots.size())); }
LIBRARY_BUILTIN(F_IsConnected)
{
    LIBRARY_NEED(1);
    NoteMissing();
    const GamepadDevice* slot = Slot(args, 0);
    SetReal(result, slot != nullptr && slot->connected ? 1 : 0);
}
LIBRARY_BUILTIN(F_Description)
{
    LIBRARY_NEED(1);
    const GamepadDevice* slot = Slot(args, 0);
    SetText(result, slot != nullptr ? slot->description : std::string());
}
// A slot's button threshold or axis dead zone: 0 for a missing slot; a new value outside 0..1 is
// refused with the error.
void GetUnitSetting(RValue* result, int32_t argc, RValue* args, float GamepadDevice::*field)
{
    LIBRARY_NEED(1);
    const GamepadDevice* slot = Slot(args, 0);
    SetReal(result, slot != nullptr ? slot->*field : 0.0);
}
void SetUnitSetting(RValue* result, int32_t argc, RValue* args, float GamepadDevice::*field, const char* error)
{
    // Stored before the argument check, so the result is 0 however the call ends.
    SetReal(result, 0);
    LIBRARY_NEED(2);
    NoteMissing();
    const double value = Arg_ToReal(args, 1);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(value >= 0.0 && value <= 1.0)) {
        Runtime_ReportError("%s", error);
        return;
    }
    if (GamepadDevice* slot = Slot(args, 0))
        slot->*field = static_cast<float>(value);
}
LIBRARY_BUILTIN(F_GetThreshold) { GetUnitSetting(result, argc, args, &GamepadDevice::threshold); }
LIBRARY_BUILTIN(F_SetThreshold)
{
    SetUnitSetting(result, argc, args, &GamepadDevice::threshold, "Button threshold is outside the accepted range");
}
LIBRARY_BUILTIN(F_GetDeadzone) { GetUnitSetting(result, argc, args, &GamepadDevice::deadzone); }
LIBRARY_BUILTIN(F_SetDeadzone)
{
    SetUnitSetting(result, argc, args, &GamepadDevice::deadzone, "Axis dead zone is outside the accepted range");
}

enum class Count
{
    Buttons,
    Axes,
    Hats
};
// One body serves the three count built-ins, with the kind chosen at compile time. A slot that is
// missing or not connected gives 0.
template <Count C>
LIBRARY_BUILTIN(F_Count)
{
    LIBRARY_NEED(1);
    NoteMissing();
    const GamepadDevice* slot = Slot(args, 0);
    int n = 0;
    if (slot != nullptr && slot->connected)
        n = C == Count::Buttons ? slot->buttonCount : C == Count::Axes ? slot->axisCount : slot->hatCount;
    SetReal(result, n);
}

enum class Check
{
    Down,
    Pressed,
    Released,
    Value
};
// One body for the four button built-ins. Down, Pressed and Released go through the slot's
// threshold; Value returns the reading itself, so a half-pulled trigger can give 0.5.
template <Check C>
LIBRARY_BUILTIN(F_Button)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    NoteMissing();
    const GamepadDevice* slot = Slot(args, 0);
    if (slot == nullptr)
        return;
    const int b = MapButton(*slot, Arg_ToInt32(args, 1));
    switch (C) {
    case Check::Down: SetReal(result, slot->Down(b) ? 1 : 0); break;
    case Check::Pressed: SetReal(result, slot->Pressed(b) ? 1 : 0); break;
    case Check::Released: SetReal(result, slot->Released(b) ? 1 : 0); break;
    case Check::Value: SetReal(result, slot->ButtonRaw(b, true)); break;
    }
}
LIBRARY_BUILTIN(F_AxisValue)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    NoteMissing();
    if (const GamepadDevice* slot = Slot(args, 0))
        SetReal(result, slot->AxisValue(MapAxis(*slot, Arg_ToInt32(args, 1))));
}
LIBRARY_BUILTIN(F_HatValue)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    NoteMissing();
    if (const GamepadDevice* slot = Slot(args, 0))
        SetReal(result, slot->HatValue(Arg_ToInt32(args, 1)));
}
// Drops a database mapping and one under test alike, so the next update shows the device's own
// order. The database is untouched, and binding a device to this slot looks its mapping up again.
LIBRARY_BUILTIN(F_RemoveMapping)
{
    SetReal(result, 0);
    LIBRARY_NEED(1);
    if (GamepadDevice* slot = Slot(args, 0))
        slot->SetMapping(nullptr, nullptr);
}
// The mapping goes to this slot alone and never enters the database. It lasts until it is replaced
// or removed, or a device is bound to the slot again. Text that can't be parsed leaves the present
// mapping in place.
LIBRARY_BUILTIN(F_TestMapping)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    GamepadDevice* slot = Slot(args, 0);
    std::unique_ptr<GamepadMapping> mapping(GamepadDB_ParseLine(Arg_ToString(args, 1)));
    if (slot != nullptr && mapping != nullptr)
        slot->SetMapping(nullptr, std::move(mapping));
}
// Problems come back as ordinary text in place of a mapping, so a script has to compare the string
// to notice them.
LIBRARY_BUILTIN(F_GetMapping)
{
    LIBRARY_NEED(1);
    const GamepadDevice* slot = Slot(args, 0);
    SetText(result, slot == nullptr            ? std::string("device index out of range")
                    : slot->mapping != nullptr ? slot->mapping->ToString()
                                               : std::string("no mapping"));
}
LIBRARY_BUILTIN(F_GetGuid)
{
    LIBRARY_NEED(1);
    const GamepadDevice* slot = Slot(args, 0);
    SetText(result, slot == nullptr      ? std::string("device index out of range")
                    : slot->guid.empty() ? std::string("none")
                                         : slot->guid);
}
// Only stores the levels, held to 0..1; ReadSlot sends them at the next update of a controller
// slot. Clearing vibrationSent makes even a level of zero go out, which is what stops the motors.
LIBRARY_BUILTIN(F_SetVibration)
{
    SetReal(result, 0);
    LIBRARY_NEED(3);
    NoteMissing();
    if (GamepadDevice* slot = Slot(args, 0)) {
        slot->vibrationLeft = std::clamp(static_cast<float>(Arg_ToReal(args, 1)), 0.0f, 1.0f);
        slot->vibrationRight = std::clamp(static_cast<float>(Arg_ToReal(args, 2)), 0.0f, 1.0f);
        slot->vibrationSent = false;
    }
}
// A slot that is already bound keeps its mapping. The new one is found the next time a device with
// that GUID is bound.
LIBRARY_BUILTIN(F_AddMappingFromString)
{
    SetReal(result, 0);
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    GamepadMapping* mapping = GamepadDB_ParseLine(text);
    if (mapping == nullptr) {
        g_OutputConsole->Output("Unable to parse mapping string - %s\n", text);
        return;
    }
    mapping->inDatabase = true;
    s_database.emplace_back(mapping);
}
LIBRARY_BUILTIN(F_AddMappingFromFile)
{
    SetReal(result, 0);
    LIBRARY_NEED(1);
    SetReal(result, GamepadDB_AddFile(Arg_ToString(args, 0)));
}
LIBRARY_BUILTIN(F_GetHardwareMappings) { SetText(result, GamepadDB_ToString()); }
LIBRARY_BUILTIN(F_SetColour)
{
    SetReal(result, 0);
    if (Builtin_HasArguments(argc, 2))
        NoteMissing();
}
LIBRARY_BUILTIN(F_SetOption)
{
    SetReal(result, 0);
    LIBRARY_NEED(3);
    g_OutputConsole->Output("Failed to set option '%s' for gamepad %d.\n", Arg_ToString(args, 1), Arg_ToInt32(args, 0));
}
LIBRARY_BUILTIN(F_GetOption)
{
    *result = RValue_MakeUndefined();
    LIBRARY_NEED(2);
    g_OutputConsole->Output("Could not get option '%s' for gamepad %d.\n", Arg_ToString(args, 1), Arg_ToInt32(args, 0));
}

} // namespace

void Gamepad_RegisterBuiltins()
{
    Function_Add("gamepad_is_supported", F_IsSupported, 0, 1);
    Function_Add("gamepad_get_device_count", F_DeviceCount, 0, 1);
    Function_Add("gamepad_is_connected", F_IsConnected, 1, 1);
    Function_Add("gamepad_get_description", F_Description, 1, 1);
    Function_Add("gamepad_get_button_threshold", F_GetThreshold, 1, 1);
    Function_Add("gamepad_set_button_threshold", F_SetThreshold, 2, 1);
    Function_Add("gamepad_get_axis_deadzone", F_GetDeadzone, 1, 1);
    Function_Add("gamepad_set_axis_deadzone", F_SetDeadzone, 2, 1);
    Function_Add("gamepad_button_count", F_Count<Count::Buttons>, 1, 1);
    Function_Add("gamepad_button_check", F_Button<Check::Down>, 2, 1);
    Function_Add("gamepad_button_check_pressed", F_Button<Check::Pressed>, 2, 1);
    Function_Add("gamepad_button_check_released", F_Button<Check::Released>, 2, 1);
    Function_Add("gamepad_button_value", F_Button<Check::Value>, 2, 1);
    Function_Add("gamepad_axis_count", F_Count<Count::Axes>, 1, 1);
    Function_Add("gamepad_axis_value", F_AxisValue, 2, 1);
    Function_Add("gamepad_hat_count", F_Count<Count::Hats>, 1, 1);
    Function_Add("gamepad_hat_value", F_HatValue, 2, 1);
    Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1, 1);
    Function_Add("gamepad_test_mapping", F_TestMapping, 2, 1);
    Function_Add("gamepad_get_mapping", F_GetMapping, 1, 1);
    Function_Add("gamepad_get_guid", F_GetGuid, 1, 1);
    Function_Add("gamepad_set_vibration", F_SetVibration, 3, 1);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1, 1);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1, 1);
    Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0, 1);
    Function_Add("gamepad_set_color", F_SetColour, 2, 1);
    Function_Add("gamepad_set_colour", F_SetColour, 2, 1);
    Function_Add("gamepad_set_option", F_SetOption, 3, 1);
    Function_Add("gamepad_get_option", F_GetOption, 2, 1);
    // Fills the database only when it is empty, so registering again adds no duplicates and keeps
    // the mappings scripts have added.
    if (s_database.empty())
        GamepadDB_Fill();
}
