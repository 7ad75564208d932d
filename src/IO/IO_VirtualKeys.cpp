/*
 * Turns rectangles on the screen into key and mouse-button input, and draws the visible ones. A
 * fixed table of slots holds them in GUI coordinates, filled from the options file, by script
 * built-ins or from a saved state. A test pass checks the touching pointers against the table and
 * compares the result with the mask of the pass before, which yields pressed, down and released
 * marks in the frame input state. Whatever replaces the whole table also zeroes that mask. In a
 * slot's flags, 1 means in use and 2 means visible; 0 marks a free slot.
 */
#include "Code/Code_Library.h"
#include "IO/IO_VirtualKeys.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/IniFile.h"
#include "Code/Code_Constant.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Matrix.h"
#include "Support/Support_SaveStream.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Main.h"
#include "Room/Room_Draw.h"

namespace {

VirtualKey s_keys[kVirtualKeyCount];
// Bit k is set when slot k was touched in the last test pass.
uint32_t s_previousMask = 0;
// The buttons of "options.ini", entered whenever the table is cleared at start-up. Their key and
// button names are resolved then, once the constants exist.
struct IniButton
{
    VirtualKey slot;
    std::string key, button;
};
std::vector<IniButton> s_iniButtons;
std::string s_iniTexture;

} // namespace

// Scales by the ratio of GUI size to window size and cuts off the fraction: with a window 1280
// wide and a GUI 640 wide, x 301 gives 150. An axis whose GUI or window size is not positive
// passes through unchanged, which also avoids a division by zero.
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
        // The index repeats the slot's position in the table; loading and adding keep this true as
        // well.
        s_keys[i].index = static_cast<int16_t>(i);
    }
    s_previousMask = 0;
}

namespace {

// The low 8 bits of a named constant, 0 when there is none.
int32_t ConstantByte(const std::string& name)
{
    const RValue* value = Constant_Find(name.c_str());
    if (value == nullptr)
        return 0;
    // Going through a 64-bit integer keeps the low bits of negative values: -1 gives 255, and 300
    // gives 44.
    return static_cast<int32_t>(static_cast<int64_t>(RValue_ToReal(value)) & 0xFF);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "KEY": a VK_ name's constant, nothing for MB_ names and texts that begin with white space, else
// the code of the first character.
int32_t KeyOf(const std::string& key)
{
    // The cast matters because std::isspace is undefined for negative char values, which bytes
    // above 127 can be.
    if (key.empty() || StartsWith(key, "MB_") || std::isspace(static_cast<unsigned char>(key[0])))
        return 0;
    if (StartsWith(key, "VK_"))
        return ConstantByte(key);
    // The character is taken as it stands, without changing its case: "A" gives 65 and "a" gives
    // 97.
    return static_cast<unsigned char>(key[0]);
}

void EnterIniButtons()
{
    for (const IniButton& button : s_iniButtons) {
        const VirtualKey& b = button.slot;
        // The add computes the right and bottom edges, which the options entry leaves at 0, and
        // sets only the in-use flag. These buttons therefore react to touches but are not drawn
        // until they are made visible.
        const int slot = IO_AddVirtualKey(b.x, b.y, b.width, b.height, KeyOf(button.key));
        // No free slot is left, so the remaining buttons could not enter either.
        if (slot < 0)
            break;
        s_keys[slot].u = b.u;
        s_keys[slot].v = b.v;
        // Without the MB_ prefix the button is 0, and the slot then acts only through its key.
        s_keys[slot].button = StartsWith(button.button, "MB_") ? ConstantByte(button.button) : 0;
    }
}

} // namespace

void IO_StartVirtualKeys()
{
    // The table must be empty first, or a second start would add the same buttons again.
    IO_ClearVirtualKeys();
    EnterIniButtons();
}

// Only fills the list of options buttons; the live table changes when IO_StartVirtualKeys enters
// them. A null ini leaves the list and the texture name empty.
void IO_LoadVirtualButtons(const IniFile* ini)
{
    s_iniButtons.clear();
    s_iniTexture.clear();
    if (ini == nullptr)
        return;
    const char* section = "IO_VIRTUAL_BUTTONS";
    const int count = ini->ReadInt(section, "NUM_BUTTONS", 0);
    if (const char* texture = ini->ReadString(section, "TEXTURE", nullptr))
        s_iniTexture = texture;
    // More than the table holds can never enter it.
    for (int i = 0; i < count && i < kVirtualKeyCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IO_BUTTON_%d", i);
        IniButton button;
        VirtualKey& b = button.slot;
        b.x = ini->ReadInt(name, "X", 0);
        b.y = ini->ReadInt(name, "Y", 0);
        b.width = ini->ReadInt(name, "W", 0);
        b.height = ini->ReadInt(name, "H", 0);
        b.u = ini->ReadInt(name, "U", 0);
        b.v = ini->ReadInt(name, "V", 0);
        if (const char* key = ini->ReadString(name, "KEY", nullptr))
            button.key = key;
        if (const char* mouse = ini->ReadString(name, "BUTTON", nullptr))
            button.button = mouse;
        s_iniButtons.push_back(std::move(button));
    }
}

// The pointer is valid until the next IO_LoadVirtualButtons; the text is empty when no texture was
// named.
const char* IO_GetVirtualButtonTexture() { return s_iniTexture.c_str(); }

void IO_SetVirtualKeyVisible(int slot, bool visible)
{
    // Free slots are refused: the visible bit alone would make the slot drawn and no longer free
    // for IO_AddVirtualKey.
    if (slot < 0 || slot >= kVirtualKeyCount || s_keys[slot].flags == 0)
        return;
    s_keys[slot].flags = static_cast<int16_t>(visible ? (s_keys[slot].flags | 2) : (s_keys[slot].flags & ~2));
}

void IO_DrawVirtualKeys()
{
    int visible = 0;
    for (const VirtualKey& key : s_keys)
        visible += (key.flags & 2) != 0 ? 1 : 0;
    const int width = Window_GetClientWidth(), height = Window_GetClientHeight();
    // Nothing has been changed yet, so this return needs no restore. The size check also protects
    // the divisions by width and height below.
    if (visible == 0 || width <= 0 || height <= 0)
        return;
    int guiWidth = RoomDraw_GetGUIWidth(), guiHeight = RoomDraw_GetGUIHeight();
    if (guiWidth <= 0)
        guiWidth = width;
    if (guiHeight <= 0)
        guiHeight = height;
    int left = 0, top = 0, right = width, bottom = height;
    // Only left and top are used below: the margins are taken to be the same on the opposite
    // sides.
    Window_GetDisplayRect(&left, &top, &right, &bottom);

    // Drawn straight in normalised device coordinates over the whole window.
    GR_FlushBatch();
    // From here on every path must reach the restore at the end, so the loop below leaves with
    // break and not with return.
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_ZEnable, 0);
    g_GPUState.SetRenderState(eGPURS_CullMode, 0);
    float saved[3][16];
    for (int slot = 0; slot < 3; ++slot)
        GR_GetMatrix(slot, saved[slot]);
    int32_t vx = 0, vy = 0, vw = 0, vh = 0;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    GR_SetViewport(0, 0, width, height);
    float identity[16];
    Matrix_SetIdentity(identity);
    GR_SetMatrices(identity, identity, identity);
    struct Vertex
    {
        float x, y, z;
        uint32_t colour;
    };
    // Maps a GUI position into the display area, then to -1..1. With a window 800 wide, a left
    // margin of 100 and a GUI 600 wide, gx 300 lands on pixel 400 and gives 0.
    const auto mapX = [&](int gx) {
        const float X = float(gx) / float(guiWidth) * float(width - 2 * left) + float(left);
        return X / float(width) * 2.0f - 1.0f;
    };
    const auto mapY = [&](int gy) {
        const float Y = float(gy) / float(guiHeight) * float(height - 2 * top) + float(top);
        // The sign is turned round because GUI y grows downwards and device y upwards: the
        // window's top edge gives 1 and its bottom edge -1.
        return 1.0f - Y / float(height) * 2.0f;
    };
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    constexpr float kDepth = 0.5f;
    for (const VirtualKey& key : s_keys) {
        if ((key.flags & 2) == 0)
            continue;
        // Six vertices make two triangles that share the diagonal from top left to bottom right.
        auto* v = static_cast<Vertex*>(GR_AllocVerts(pr_trianglelist, nullptr, sizeof(Vertex), 6));
        if (v == nullptr)
            break;
        const float x0 = mapX(key.x), x1 = mapX(key.right), y0 = mapY(key.y), y1 = mapY(key.bottom);
        v[0] = {x0, y0, kDepth, kWhite};
        v[1] = {x1, y0, kDepth, kWhite};
        v[2] = {x1, y1, kDepth, kWhite};
        v[3] = {x1, y1, kDepth, kWhite};
        v[4] = {x0, y1, kDepth, kWhite};
        v[5] = {x0, y0, kDepth, kWhite};
    }
    // The rectangles must be drawn before the matrices and the viewport go back, as their vertices
    // hold device coordinates.
    GR_FlushBatch();
    // The arguments take the saved slots in the order 2, 0, 1, not in the order they were read.
    GR_SetMatrices(saved[2], saved[0], saved[1]);
    GR_SetViewport(vx, vy, vw, vh);
    g_GPUState.Pop();
}

// Writes version, count and then every slot, free ones included, so that a slot keeps its position
// and script handles stay valid after loading. The field order must match IO_ReadInputState.
void IO_SaveInputState(CByteStream* stream)
{
    Save_WriteS32(stream, kVirtualKeyBlockVersion);
    Save_WriteS32(stream, kVirtualKeyCount);
    for (const VirtualKey& key : s_keys) {
        Save_WriteS16(stream, key.flags);
        Save_WriteS16(stream, key.index);
        for (int32_t value :
             {key.x, key.y, key.right, key.bottom, key.width, key.height, key.u, key.v, key.key, key.button})
            Save_WriteS32(stream, value);
    }
}

// Reads into the caller's slots and leaves the live table alone; IO_ReplaceVirtualKeys puts them
// in force. When the answer is false the slots may be partly filled and should be dropped.
bool IO_ReadInputState(CSaveReader& reader, VirtualKey slots[kVirtualKeyCount])
{
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        slots[i] = VirtualKey{};
        slots[i].index = static_cast<int16_t>(i);
    }
    const int32_t version = reader.S32();
    if (!reader.Ok() || version != kVirtualKeyBlockVersion) {
        reader.Fail();
        return false;
    }
    // One stored slot takes 44 bytes: two 16-bit and ten 32-bit values.
    const int32_t count = reader.Count(2 * 2 + 10 * 4);
    for (int32_t i = 0; i < count && reader.Ok(); ++i) {
        VirtualKey key{};
        key.flags = reader.S16();
        key.index = reader.S16();
        for (int32_t* field :
             {&key.x, &key.y, &key.right, &key.bottom, &key.width, &key.height, &key.u, &key.v, &key.key, &key.button})
            *field = reader.S32();
        // Entries beyond the table are still read, so that the reader ends up behind the block,
        // and are then dropped. The stored index gives way to the actual position.
        if (i < kVirtualKeyCount) {
            key.index = static_cast<int16_t>(i);
            slots[i] = key;
        }
    }
    return reader.Ok();
}

void IO_ReplaceVirtualKeys(const VirtualKey slots[kVirtualKeyCount])
{
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        s_keys[i] = slots[i];
        s_keys[i].index = static_cast<int16_t>(i);
    }
    // With no touches remembered, a pointer already resting on a loaded key counts as a new press
    // in the next test pass.
    s_previousMask = 0;
}

const VirtualKey* IO_GetVirtualKey(int slot) { return slot >= 0 && slot < kVirtualKeyCount ? &s_keys[slot] : nullptr; }

// Takes the lowest free slot, or answers -1 when there is none. The right and bottom edges are
// exclusive: x 10 with width 20 gives right 30 and covers 10 to 29. The new key is in use but not
// visible.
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

// Marks are only added to the frame state, never cleared, so those of the real keyboard and mouse
// survive. It has to run after IoFrameUpdate, which would otherwise wipe the pressed and released
// marks set here.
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
            // One pointer can touch several overlapping keys, and several pointers can hold one
            // key; the key is released only when the last of them has left it.
            if ((key.flags & 1) != 0 && key.x <= gx && gx < key.right && key.y <= gy && gy < key.bottom)
                mask |= 1u << k;
        }
        // The touch is used up, so a second pass over the same table without a fresh copy would
        // see it as lifted.
        pointer.flags = 0;
    }
    // A set bit marks a slot whose touch began or ended since the last pass. A touch lasting three
    // passes gives pressed, down, down, and then released in the fourth.
    const uint32_t changed = s_previousMask ^ mask;
    FrameInputState& f = g_FrameInput;
    for (int k = 0; k < 32; ++k) {
        const VirtualKey& key = s_keys[k];
        if ((key.flags & 1) == 0)
            continue;
        const bool now = ((mask >> k) & 1) != 0, chg = ((changed >> k) & 1) != 0;
        uint8_t *pressed = nullptr, *down = nullptr, *released = nullptr;
        int index = 0;
        // A key code wins over a mouse button; the button counts only when the key is 0. A slot
        // with neither in range produces no input.
        if (key.key >= 1 && key.key <= 255) {
            pressed = f.keyPressed, down = f.keyDown, released = f.keyReleased, index = key.key;
        } else if (key.key == 0 && key.button >= 1 && key.button <= IO_BUTTON_COUNT) {
            // The index without a device offset addresses device 0, so the key acts as a button of
            // the mouse.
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

// The slot of a script handle, or -1 after the error.
int SlotOf(const RValue* args)
{
    // Script handles are slot numbers plus one: handle 1 is slot 0, and handle 0 is illegal.
    const int slot = Arg_ToInt32(args, 0) - 1;
    if (slot < 0 || slot >= kVirtualKeyCount) {
        Runtime_ReportError("Illegal virtual key handle");
        return -1;
    }
    return slot;
}

// Answers the new handle, or -1 when the table is full.
LIBRARY_BUILTIN(F_Add)
{
    LIBRARY_NEED(5);
    const int slot = IO_AddVirtualKey(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2),
                                      Arg_ToInt32(args, 3), Arg_ToInt32(args, 4));
    *result = RValue_MakeReal(slot >= 0 ? slot + 1 : -1);
}
LIBRARY_BUILTIN(F_Delete)
{
    LIBRARY_NEED(1);
    // Flags of 0 free the slot, so a later add can give out the same handle again for another key.
    if (const int slot = SlotOf(args); slot >= 0)
        s_keys[slot].flags = 0;
}
template <bool Show>
LIBRARY_BUILTIN(F_Visible)
{
    LIBRARY_NEED(1);
    if (const int slot = SlotOf(args); slot >= 0)
        s_keys[slot].flags = static_cast<int16_t>(Show ? (s_keys[slot].flags | 2) : (s_keys[slot].flags & ~2));
}

} // namespace

// Each built-in is entered under two names that share one function, so both act on the same table
// and handles.
void IO_RegisterVirtualKeyBuiltins()
{
    Function_Add("virtual_key_add", F_Add, 5, 1);
    Function_Add("Zorv_AddVirtualKey", F_Add, 5, 1);
    Function_Add("virtual_key_delete", F_Delete, 1, 1);
    Function_Add("Zorv_DeleteVirtualKey", F_Delete, 1, 1);
    Function_Add("virtual_key_show", F_Visible<true>, 1, 1);
    Function_Add("Zorv_ShowVirtualKey", F_Visible<true>, 1, 1);
    Function_Add("virtual_key_hide", F_Visible<false>, 1, 1);
    Function_Add("Zorv_HideVirtualKey", F_Visible<false>, 1, 1);
}
