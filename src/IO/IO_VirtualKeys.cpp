#include "IO/IO_VirtualKeys.h"

#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Main.h"
#include "Room/Room_Draw.h"

namespace {

VirtualKey s_keys[kVirtualKeyCount];
uint32_t s_previousMask = 0;

} // namespace

void IO_WindowToGUI(int x, int y, int* gx, int* gy)
{
    const int guiWidth = RoomDraw_GetGUIWidth(), guiHeight = RoomDraw_GetGUIHeight();
    const int width = Window_GetClientWidth(), height = Window_GetClientHeight();
    *gx = guiWidth > 0 && width > 0 ? static_cast<int>(static_cast<double>(x) * guiWidth / width) : x;
    *gy = guiHeight > 0 && height > 0 ? static_cast<int>(static_cast<double>(y) * guiHeight / height) : y;
}

void IO_ClearVirtualKeys()
{
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        s_keys[i] = VirtualKey{};
        s_keys[i].index = static_cast<int16_t>(i);
    }
    s_previousMask = 0;
}

const VirtualKey* IO_GetVirtualKey(int slot) { return slot >= 0 && slot < kVirtualKeyCount ? &s_keys[slot] : nullptr; }

int IO_AddVirtualKey(int x, int y, int width, int height, int key)
{
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        if (s_keys[i].flags != 0)
            continue;
        s_keys[i] = VirtualKey{1, static_cast<int16_t>(i), x, y, x + width, y + height, width, height, 0, 0, key, 0};
        return i;
    }
    return -1;
}

void IO_TestVirtualKeys()
{
    uint32_t mask = 0;
    for (InputPointer& pointer : g_FramePointers) {
        if ((pointer.flags & 0x80000000u) == 0)
            continue;
        int gx = 0, gy = 0;
        IO_WindowToGUI(pointer.x, pointer.y, &gx, &gy);
        for (int k = 0; k < 32; ++k) {
            const VirtualKey& key = s_keys[k];
            if ((key.flags & 1) != 0 && key.x <= gx && gx < key.right && key.y <= gy && gy < key.bottom)
                mask |= 1u << k;
        }
        pointer.flags = 0;
    }
    const uint32_t changed = s_previousMask ^ mask;
    FrameInputState& f = g_FrameInput;
    for (int k = 0; k < 32; ++k) {
        const VirtualKey& key = s_keys[k];
        if ((key.flags & 1) == 0)
            continue;
        const bool now = ((mask >> k) & 1) != 0, chg = ((changed >> k) & 1) != 0;
        uint8_t *pressed = nullptr, *down = nullptr, *released = nullptr;
        int index = 0;
        if (key.key >= 1 && key.key <= 255) {
            pressed = f.keyPressed, down = f.keyDown, released = f.keyReleased, index = key.key;
        } else if (key.key == 0 && key.button >= 1 && key.button <= IO_BUTTON_COUNT) {
            pressed = f.mousePressed, down = f.mouseDown, released = f.mouseReleased, index = key.button - 1;
        } else {
            continue;
        }
        if (now && chg)
            pressed[index] = 1;
        if (now && !chg)
            down[index] = 1;
        if (chg && !now)
            released[index] = 1;
    }
    s_previousMask = mask;
}

namespace {

#define VK_ARGS                                                                                                        \
    [[maybe_unused]] RValue *result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other,             \
        [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue *args

// The slot of a script handle, or -1 after the error.
int SlotOf(const RValue* args)
{
    const int slot = Arg_ToInt32(args, 0) - 1;
    if (slot < 0 || slot >= kVirtualKeyCount) {
        Runtime_ReportError("Illegal virtual key handle");
        return -1;
    }
    return slot;
}

void F_Add(VK_ARGS)
{
    if (!Builtin_HasArguments(argc, 5))
        return;
    const int slot = IO_AddVirtualKey(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2),
                                      Arg_ToInt32(args, 3), Arg_ToInt32(args, 4));
    *result = RValue_MakeReal(slot >= 0 ? slot + 1 : -1);
}
void F_Delete(VK_ARGS)
{
    if (!Builtin_HasArguments(argc, 1))
        return;
    if (const int slot = SlotOf(args); slot >= 0)
        s_keys[slot].flags = 0;
}
template <bool Show>
void F_Visible(VK_ARGS)
{
    if (!Builtin_HasArguments(argc, 1))
        return;
    if (const int slot = SlotOf(args); slot >= 0)
        s_keys[slot].flags = static_cast<int16_t>(Show ? (s_keys[slot].flags | 2) : (s_keys[slot].flags & ~2));
}

} // namespace

void IO_RegisterVirtualKeyBuiltins()
{
    Function_Add("virtual_key_add", F_Add, 5, 1);
    Function_Add("virtual_key_delete", F_Delete, 1, 1);
    Function_Add("virtual_key_show", F_Visible<true>, 1, 1);
    Function_Add("virtual_key_hide", F_Visible<false>, 1, 1);
}
