// Virtual keys through the runner: buttons from "options.ini" beside the data file act as keys
// and mouse buttons under the held left button; a key a script shows is drawn over the frame;
// a saved game carries all 128 slots with their contents; a room's end frees every key and
// loading the saved game brings them back. The frames of a forked runner press the mouse and
// the function keys that make the game save, restart, load and end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Graphics/GR_Device.h"
#include "IO/IO_Main.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/DeviceKit.h"

namespace {

using namespace bc;

constexpr int kF1 = 112, kF2 = 113, kF3 = 114, kF4 = 115;
constexpr int kBlockBytes = 8 + 128 * 44;
constexpr int kBufferS16 = 4, kBufferS32 = 6;

void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Print(CBytecode& c, const std::string& text)
{
    Text(c, "OUT:" + text);
    c.Call("show_debug_message", 1).Popz(V);
}

// if (check(code)) { body }
template <typename Body>
void When(CBytecode& c, const char* check, int code, Body body)
{
    const int skip = c.Label();
    Number(c, code);
    c.Call(check, 1).Convert(V, B).Bf(skip);
    body();
    c.Mark(skip);
}

// " " + string(buffer_peek(global.buf, buffer_get_size(global.buf) - kBlockBytes + offset, type))
void AddPeek(CBytecode& c, int offset, int type)
{
    Text(c, " ");
    c.Binary(Add, V, V);
    Number(c, type);
    c.PushVar(kGlobal, "buf").Call("buffer_get_size", 1);
    Number(c, kBlockBytes - offset);
    c.Binary(Sub, V, V);
    c.PushVar(kGlobal, "buf");
    c.Call("buffer_peek", 3).Call("string", 1).Binary(Add, V, V);
}

std::string WriteGame(const std::string& dir)
{
    CBytecode step;
    When(step, "keyboard_check_pressed", 37, [&] { Print(step, "left"); });
    When(step, "keyboard_check_pressed", 118, [&] { Print(step, "v"); });
    When(step, "mouse_check_button_pressed", 2, [&] { Print(step, "right"); });
    When(step, "keyboard_check_pressed", kF1, [&] {
        // A fourth key, A over x 300-349, shown; then the game saved into a buffer.
        for (double v : {65.0, 50.0, 50.0, 0.0, 300.0})
            Number(step, v);
        step.Call("virtual_key_add", 5).Call("virtual_key_show", 1).Popz(V);
        for (double v : {1.0, 1.0, 1.0})
            Number(step, v);
        step.Call("buffer_create", 3).PopVar(kGlobal, "buf", V);
        step.PushVar(kGlobal, "buf").Call("game_save_buffer", 1).Popz(V);
        Text(step, "OUT:saved");
        // Version, count; slot 0 flags and key; slot 2 button; slot 3 flags, index, x and key.
        AddPeek(step, 0, kBufferS32);
        AddPeek(step, 4, kBufferS32);
        AddPeek(step, 8, kBufferS16);
        AddPeek(step, 8 + 36, kBufferS32);
        AddPeek(step, 8 + 2 * 44 + 40, kBufferS32);
        AddPeek(step, 8 + 3 * 44, kBufferS16);
        AddPeek(step, 8 + 3 * 44 + 2, kBufferS16);
        AddPeek(step, 8 + 3 * 44 + 4, kBufferS32);
        AddPeek(step, 8 + 3 * 44 + 36, kBufferS32);
        step.Call("show_debug_message", 1).Popz(V);
    });
    When(step, "keyboard_check_pressed", kF2, [&] {
        Print(step, "restart");
        step.Call("room_restart", 0).Popz(V);
    });
    When(step, "keyboard_check_pressed", kF3, [&] {
        Print(step, "load");
        step.PushVar(kGlobal, "buf").Call("game_load_buffer", 1).Popz(V);
    });
    When(step, "keyboard_check_pressed", kF4, [&] { step.Call("game_end", 0).Popz(V); });
    step.PushD(0).Popz(D);

    const std::string file = BytecodeGame_WriteFile(
        BytecodeGame_OneInstance("obj_keys", {{3, 0, 1}}, {{"obj_keys_step", step, 4, 0, 0}}), dir + "/data.win");
    std::ofstream ini(dir + "/options.ini");
    ini << "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=3\nTEXTURE=buttons.png\n"
           "[IO_BUTTON_0]\nX=0\nY=0\nW=50\nH=50\nKEY=VK_LEFT\n"
           "[IO_BUTTON_1]\nX=100\nY=0\nW=50\nH=50\nKEY=vk_left\n"
           "[IO_BUTTON_2]\nX=200\nY=0\nW=50\nH=50\nBUTTON=MB_RIGHT\n";
    return file;
}

int s_frame = 0;

void Click(int at, int x)
{
    if (s_frame == at)
        IO_OnMouseButtonDown(1, x, 10);
    if (s_frame == at + 2)
        IO_OnMouseButtonUp(1, x, 10);
}

void Press(int at, int key)
{
    if (s_frame == at)
        IO_OnKeyDown(key, 0, false);
    if (s_frame == at + 1)
        IO_OnKeyUp(key, 0);
}

// The frame before this one drew the shown key over x 300-349, y 0-49 of the screen.
void ReadKeyPixels()
{
    CDeviceKit kit;
    if (!kit.Init(g_GRDevice.device, g_GRDevice.context)) {
        std::fprintf(stderr, "PIXELS unreadable\n");
        return;
    }
    const std::vector<KitPixel> pixels = kit.Read(GR_GetScreenTarget());
    kit.Release();
    if (pixels.size() != 640u * 480u) {
        std::fprintf(stderr, "PIXELS size %zu\n", pixels.size());
        return;
    }
    const KitPixel in = pixels[25 * 640 + 325], out = pixels[75 * 640 + 325];
    std::fprintf(stderr, "PIXELS %d %d %d / %d %d %d\n", in.r, in.g, in.b, out.r, out.g, out.b);
}

void Frame()
{
    ++s_frame;
    Click(2, 10);   // VK_LEFT
    Click(6, 110);  // the letter v
    Click(10, 210); // the right mouse button
    Press(13, kF1); // save
    if (s_frame == 17)
        ReadKeyPixels();
    Press(18, kF2); // restart: the keys go with the room
    Click(21, 10);
    Press(25, kF3); // load: they come back
    Click(28, 10);
    Press(32, kF4);
    DoAStep();
}

class VirtualKeyGame : public ScratchFolderTest
{
};

} // namespace

TEST_F(VirtualKeyGame, OptionsButtonsActDrawSaveAndComeBackWithALoadedGame)
{
    const std::string file = WriteGame(m_folder);
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", file}, [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
        Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string lines;
    for (size_t at = 0; (at = run.out.find("OUT:", at)) != std::string::npos; at += 4)
        lines += run.out.substr(at + 4, run.out.find('\n', at) - at - 3);
    // VK_LEFT is 37, "vk_left" the letter v (118), MB_RIGHT the right button; the block holds
    // 128 slots: slot 0 in use with key 37, slot 2 the right button, slot 3 the shown A at x 300.
    // After the restart the click at x 10 presses nothing; after the load it presses left again.
    EXPECT_EQ(lines, "left\nv\nright\nsaved 852 128 1 37 2 3 3 300 65\nrestart\nload\nleft\n") << run.err;
    EXPECT_NE(run.err.find("PIXELS 255 255 255 / "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("/ 255 255 255"), std::string::npos) << run.err;
}
