// An input recording as -playback reads it: the file (one frame-state record per step, the last
// one possibly cut short) is opened as the command line names it and played through the step's
// input update, and after every step the keyboard, mouse and text built-ins read what it set.
#include "FuzzHarness.h"

#include <fstream>
#include <vector>

#include "IO/IO_Main.h"
#include "Base/CommandLine.h"

using namespace fuzz;

namespace {

int Run(const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + "/input.rec";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const CommandLineSettings saved = g_CommandLine;
    g_CommandLine.inputFile = name.data();
    g_CommandLine.inputPlayback = true;
    IO_OpenInputFile();
    const size_t steps = size / kInputRecordSize + 2;
    for (size_t step = 0; step < steps; ++step) {
        IoFrameUpdate();
        CallVoid("keyboard_check", {Real(1)});
        CallVoid("keyboard_check_pressed", {Real(65)});
        CallVoid("keyboard_check_released", {Real(0)});
        CallVoid("mouse_check_button", {Real(1)});
        CallVoid("mouse_check_button_pressed", {Real(-1)});
        CallVoid("device_mouse_check_button", {Real(3), Real(2)});
        CallVoid("mouse_wheel_up");
        CallVoid("window_mouse_get_x");
        CallVoid("device_mouse_x", {Real(0)});
        // The built-in variables' readers.
        IO_GetKeyboardString();
        IO_GetKey();
        IO_GetLastKey();
        IO_GetLastChar();
        IO_GetMouseButton(0);
        IO_GetMouseLastButton(0);
        IO_GetDeviceRawX(1);
    }
    IO_CloseInputFile();
    g_CommandLine = saved;
    IO_Clear();
    return 0;
}

void Seeds()
{
    // Records the encoder writes for a few frame states: a key and a button held, a typed text,
    // the mouse somewhere; the second file ends in half a record.
    IO_Clear();
    std::vector<uint8_t> file(kInputRecordSize);
    IO_EncodeRecord(g_FrameInput, file.data());
    FrameInputState state = g_FrameInput;
    state.keyDown[65] = 1;
    state.keyPressed[65] = 1;
    state.lastKey = 65;
    state.mouseDown[0] = 1;
    state.mouseWindowX = 40;
    state.mouseWindowY = 20;
    const char typed[] = "hi";
    for (int i = 0; typed[i] != 0; ++i)
        state.keyboardString[i] = typed[i];
    std::vector<uint8_t> record(kInputRecordSize);
    IO_EncodeRecord(state, record.data());
    file.insert(file.end(), record.begin(), record.end());
    Seed(file);
    file.resize(kInputRecordSize + kInputRecordSize / 2);
    Seed(file);
}

} // namespace

const FuzzTarget g_FuzzTarget = {"playback", true, Run, Seeds};
