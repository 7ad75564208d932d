/*
 * Turns the input latched for the current step into object events; the frame flags are read here,
 * not changed. HandleMouse first fixes the mouse's room position in file-level variables, and the
 * instance events then test masks against it. The passes belong after IoFrameUpdate, which renews
 * the one-step press and release flags they depend on. Joystick state is kept between steps in a
 * word of bits, filled by the first joystick step that finds a listener.
 */
#include "IO/IO_Events.h"

#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/Console.h"
#include "Support/Profiler.h"
#include "IO/Gesture.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Object/Object_Listeners.h"
#include "Base/CommandLine.h"

namespace {

// The mouse room position of the running mouse pass.
int32_t s_mouseX = 0;
// HandleMouse alone sets this pair, so Run_MouseInstanceEvent or Run_MouseEnterLeave called on its
// own tests against the position of the last mouse pass.
int32_t s_mouseY = 0;

bool UnderMouse(CInstance* instance, void*)
{
    return instance->CollidePoint(static_cast<float>(s_mouseX), static_cast<float>(s_mouseY), true);
}

// Legacy joysticks.
const JoystickPlatform* s_joystickPlatform = nullptr;
// The low two bits of s_joystickState hold presence; bit 16 asks the next Joystick_Step to poll
// and is set from the start.
constexpr uint32_t kJoystick1Present = 0x1;
constexpr uint32_t kJoystick2Present = 0x2;
constexpr uint32_t kJoystickPollPending = 0x10000;
uint32_t s_joystickState = kJoystickPollPending;
int s_joystickListeners = -1; // -1 not checked yet, then 0 or 1 for the run

// Counts 16-19 and 21-28, then 31-34 and 36-43, stopping at the first listener. The answer is
// kept, so a joystick event added later goes unnoticed until Joystick_Reset.
bool AnyJoystickListener()
{
    if (s_joystickListeners < 0) {
        bool any = false;
        for (int32_t base : {16, 31}) {
            for (int32_t k = 0; k < 4 && !any; ++k)
                any = ObjectLists_Count(EVENT_MOUSE, base + k) > 0;
            for (int32_t k = 0; k < 8 && !any; ++k)
                any = ObjectLists_Count(EVENT_MOUSE, base + 5 + k) > 0;
        }
        s_joystickListeners = any ? 1 : 0;
    }
    return s_joystickListeners == 1;
}

// Walks the instances of every object listening to (6, sub) that are live and not newer than
// the mark, calling `visit`.
template <typename Visit>
void ForListeners(int32_t subNumber, uint64_t mark, Visit visit)
{
    ObjectLists_ForEachListener(EVENT_MOUSE, subNumber, mark, visit);
}

} // namespace

// ---- Keyboard -------------------------------------------------------------------------------------

void Run_KeyboardEvent(int32_t subNumber) { Event_PerformPass(EVENT_KEYBOARD, subNumber); }
void Run_KeyPressEvent(int32_t subNumber) { Event_PerformPass(EVENT_KEYPRESS, subNumber); }
void Run_KeyReleaseEvent(int32_t subNumber) { Event_PerformPass(EVENT_KEYRELEASE, subNumber); }

void Run_KeyboardEvents()
{
    bool anyDown = false, anyPressed = false, anyReleased = false;
    for (int32_t key = 8; key < IO_KEY_COUNT; ++key) {
        const bool pressed = g_FrameInput.keyPressed[key] != 0;
        // The pressed test catches a key that went down and up between two steps: its down flag is
        // already 0, yet it still gets a keyboard event.
        if (g_FrameInput.keyDown[key] != 0 || pressed) {
            Run_KeyboardEvent(key);
            anyDown = true;
        }
        if (pressed) {
            Run_KeyPressEvent(key);
            anyPressed = true;
        }
        if (g_FrameInput.keyReleased[key] != 0) {
            Run_KeyReleaseEvent(key);
            anyReleased = true;
        }
    }
    // The three forms are chosen independently: while key 65 is merely held, keyboard 65 is
    // followed by keyboard 1, key press 0 and key release 0.
    Run_KeyboardEvent(anyDown ? 1 : 0);
    Run_KeyPressEvent(anyPressed ? 1 : 0);
    Run_KeyReleaseEvent(anyReleased ? 1 : 0);
}

// ---- Mouse ----------------------------------------------------------------------------------------

void Run_MouseGlobalEvent(int32_t subNumber) { Event_PerformPass(EVENT_MOUSE, subNumber); }
void Run_MouseInstanceEvent(int32_t subNumber) { Event_PerformPass(EVENT_MOUSE, subNumber, UnderMouse); }

void Run_MouseEnterLeave()
{
    // Evaluate every instance of an object with enter or leave once.
    const uint64_t pass = Instance_TakePassMark();
    for (int32_t sub : {kMouseEnter, kMouseLeave}) {
        ForListeners(sub, pass, [pass](CInstance* instance) {
            // An object listening to both events is met twice; evaluating its instances again
            // would compare the new state with itself and wipe out the change just found.
            if (instance->m_creationSerial >= pass || instance->m_mouseOverPass == pass)
                return;
            instance->m_mouseOverPass = pass;
            const uint16_t current = UnderMouse(instance, nullptr) ? 1 : 2;
            // Bits 0-1 hold the present state, 1 over and 2 outside; bits 2-3 hold its XOR with
            // the previous one. Moving in gives (2^1)<<2|1 = 13, which passes the enter mask 0x5;
            // moving out gives (1^2)<<2|2 = 14, which passes the leave mask 0xA; staying over
            // gives 1 and passes neither.
            instance->m_mouseOver = static_cast<uint16_t>((((instance->m_mouseOver & 3) ^ current) << 2) | current);
        });
    }
    // Both filters look only at the stored bits, so an enter event that moves an instance does not
    // change who gets the leave event in this pass.
    Event_PerformPass(EVENT_MOUSE, kMouseEnter,
                      [](CInstance* instance, void*) { return (instance->m_mouseOver & 0x5) == 0x5; });
    Event_PerformPass(EVENT_MOUSE, kMouseLeave,
                      [](CInstance* instance, void*) { return (instance->m_mouseOver & 0xA) == 0xA; });
}

namespace {

// Button 2 sends 1 under the mouse, then 51 everywhere. A pressed flag counts as held, so a click
// that ended between two steps still gets its held events and suppresses the no-button event.
void HeldPass()
{
    bool any = false;
    for (int button = 1; button <= 3; ++button) {
        if (IO_MouseDown(button, 0) || IO_MousePressed(button, 0)) {
            any = true;
            Run_MouseInstanceEvent(button - 1);
            Run_MouseGlobalEvent(49 + button);
        }
    }
    if (!any)
        Run_MouseInstanceEvent(kMouseNoButton);
}

} // namespace

int IO_GetMouseRoomX(int device)
{
    if (device < 0 || device >= IO_DEVICE_COUNT)
        return 0;
    int x = 0, y = 0;
    Window_ToRoomOrWindow(IO_GetDeviceRawX(device), IO_GetDeviceRawY(device), &x, &y);
    return x;
}

int IO_GetMouseRoomY(int device)
{
    if (device < 0 || device >= IO_DEVICE_COUNT)
        return 0;
    int x = 0, y = 0;
    Window_ToRoomOrWindow(IO_GetDeviceRawX(device), IO_GetDeviceRawY(device), &x, &y);
    return y;
}

void HandleMouse()
{
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_HandleMouse);
    Gesture_Step();
    // Converted once, so the events of this pass test the same point even when one of them moves
    // the view.
    s_mouseX = IO_GetMouseRoomX(0);
    s_mouseY = IO_GetMouseRoomY(0);
    const bool version2 = g_Version2Runtime.load(std::memory_order_relaxed);
    if (!version2)
        HeldPass();
    for (int button = 1; button <= 3; ++button) {
        if (IO_MousePressed(button, 0)) {
            // Button 2 sends 5 under the mouse, then 12 and 54 everywhere; two buttons pressed in
            // one step send 12 twice.
            Run_MouseInstanceEvent(3 + button);
            Run_MouseGlobalEvent(kMouseGlobalPress);
            Run_MouseGlobalEvent(52 + button);
        }
    }
    if (version2)
        HeldPass();
    for (int button = 1; button <= 3; ++button) {
        if (IO_MouseReleased(button, 0)) {
            Run_MouseInstanceEvent(6 + button);
            Run_MouseGlobalEvent(kMouseGlobalRelease);
            Run_MouseGlobalEvent(55 + button);
        }
    }
    Run_MouseEnterLeave();
    if (IO_WheelUp(0))
        Run_MouseGlobalEvent(kMouseWheelUp);
    if (IO_WheelDown(0))
        Run_MouseGlobalEvent(kMouseWheelDown);
    if (g_ProfilerRunning)
        Profiler_EndScope();
}

// ---- Legacy joysticks -----------------------------------------------------------------------------

void Joystick_SetPlatform(const JoystickPlatform* platform) { s_joystickPlatform = platform; }

void Joystick_Reset()
{
    s_joystickState = kJoystickPollPending;
    s_joystickListeners = -1;
}

void Joystick_Poll()
{
    // Also returns while the listener check is still open (-1). A device change that early loses
    // nothing, since the poll bit is then still set for the first step.
    if (s_joystickListeners != 1)
        return;
    const bool one = s_joystickPlatform != nullptr && s_joystickPlatform->present != nullptr &&
                     s_joystickPlatform->present(0);
    const bool two = s_joystickPlatform != nullptr && s_joystickPlatform->present != nullptr &&
                     s_joystickPlatform->present(1);
    s_joystickState = (s_joystickState & ~(kJoystick1Present | kJoystick2Present)) | (one ? kJoystick1Present : 0) |
                      (two ? kJoystick2Present : 0);
}

void Joystick_Step()
{
    if (g_CommandLine.noDirectInput || !AnyJoystickListener())
        return;
    // AnyJoystickListener has to run before this, as Joystick_Poll does nothing until a listener
    // is recorded.
    if ((s_joystickState & kJoystickPollPending) != 0) {
        s_joystickState &= ~kJoystickPollPending;
        Joystick_Poll();
    }
    if ((s_joystickState & (kJoystick1Present | kJoystick2Present)) == 0 || s_joystickPlatform == nullptr ||
        s_joystickPlatform->read == nullptr)
        return;
    for (int id = 0; id < 2; ++id) {
        if ((s_joystickState & (id == 0 ? kJoystick1Present : kJoystick2Present)) == 0)
            continue;
        int32_t x = 0, y = 0;
        uint32_t buttons = 0;
        if (!s_joystickPlatform->read(id, &x, &y, &buttons))
            continue;
        // Axis values from 20000 to 44000 fire no direction. Joystick 2 at x 10000, y 50000 sends
        // 31 and 34.
        const int32_t base = id == 0 ? 16 : 31;
        if (x < 20000)
            Run_MouseGlobalEvent(base);
        if (x > 44000)
            Run_MouseGlobalEvent(base + 1);
        if (y < 20000)
            Run_MouseGlobalEvent(base + 2);
        if (y > 44000)
            Run_MouseGlobalEvent(base + 3);
        for (int n = 1; n <= 8; ++n) {
            if ((buttons & (1u << (n - 1))) != 0)
                Run_MouseGlobalEvent(base + 4 + n);
        }
    }
}
