// Recording and playback through the runner: a written bytecode game moves its instance with the
// arrow keys and the mouse and prints its state every step. A first run records while its frames
// inject keys and mouse moves through the window's input handlers; a second run plays the file
// back with no input at all and must print the same states; a run naming a missing playback
// file says so and keeps its live input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "IO/IO_Main.h"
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

constexpr int kVkRight = 39, kVkDown = 40;
bool s_inject = true;
int s_frame = 0;

// Frames 2-5 hold right, frames 4-6 hold down, the mouse moves each frame.
void Frame()
{
    ++s_frame;
    if (s_inject) {
        if (s_frame == 2)
            IO_OnKeyDown(kVkRight, 0, false);
        if (s_frame == 4)
            IO_OnKeyDown(kVkDown, 0, false);
        if (s_frame == 6)
            IO_OnKeyUp(kVkRight, 0);
        if (s_frame == 7)
            IO_OnKeyUp(kVkDown, 0);
        IO_OnMouseMove(10 * s_frame, 3 * s_frame);
    }
    DoAStep();
}

// x += 5 while right is held, y += 3 while down is; every step prints its number, x, y, the
// mouse window position and whether right was pressed this step.
std::string WriteGame(const std::string& dir)
{
    CBytecode step;
    for (const auto& [key, variable, delta] : {std::tuple{kVkRight, "x", 5}, std::tuple{kVkDown, "y", 3}}) {
        const int skip = step.Label();
        Number(step, key);
        step.Call("keyboard_check", 1).Convert(V, B).Bf(skip);
        Number(step, delta);
        step.PushVar(kSelf, variable).Binary(Add, V, V).PopVar(kSelf, variable, V);
        step.Mark(skip);
    }
    Number(step, 1);
    step.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
    Text(step, "OUT:");
    for (const char* part : {"steps", "x", "y", "window_mouse_get_x", "window_mouse_get_y"}) {
        if (std::string(part) == "steps")
            step.PushVar(kGlobal, part);
        else if (std::string(part) == "x" || std::string(part) == "y")
            step.PushVar(kSelf, part);
        else
            step.Call(part, 0);
        step.Call("string", 1).Binary(Add, V, V);
        Text(step, " ");
        step.Binary(Add, V, V);
    }
    Number(step, kVkRight);
    step.Call("keyboard_check_pressed", 1).Call("string", 1).Binary(Add, V, V);
    step.Call("show_debug_message", 1).Popz(V);
    const int end = step.Label();
    step.PushVar(kGlobal, "steps");
    Number(step, 9);
    step.Compare(Eq, V, V).Bf(end);
    step.Call("game_end", 0).Popz(V);
    step.Mark(end);
    step.PushD(0).Popz(D);
    CBytecode create;
    Number(create, 0);
    create.PopVar(kGlobal, "steps", V);
    create.PushD(0).Popz(D);
    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_mover", {{0, 0, 1}, {3, 0, 2}},
        {{"obj_mover_create", create, 4, 0, 0}, {"obj_mover_step", step, 4, 0, 0}});
    return BytecodeGame_WriteFile(game, dir + "/data.win");
}

ChildRunnerRun RunGame(const std::string& dir, const std::string& file, bool inject, std::vector<std::string> extra)
{
    extra.insert(extra.begin(), {"-game", file});
    return RunRunnerMainInChild(dir, extra, [inject] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(20);
        s_inject = inject;
        Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
}

// The game's own lines, in order.
std::string GameLines(const std::string& out)
{
    std::string lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("OUT:", 0) == 0)
            lines += line + "\n";
    return lines;
}

} // namespace

class InputRecordingRunner : public ScratchFolderTest
{
};

TEST_F(InputRecordingRunner, APlayedBackRunRepeatsTheRecordedStatesStepByStep)
{
    const std::string dir = m_folder, file = WriteGame(dir), record = dir + "/input.rec";

    const ChildRunnerRun recorded = RunGame(dir, file, true, {"-record", record});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;
    const std::string live = GameLines(recorded.out);
    // The keys moved the instance: right held for four steps, down for three.
    EXPECT_NE(live.find("OUT:9 20 9 90 27 0\n"), std::string::npos) << live;
    EXPECT_NE(live.find("OUT:2 5 0 20 6 1\n"), std::string::npos) << live;
    std::ifstream in(record, std::ios::binary | std::ios::ate);
    const auto size = static_cast<long>(in.tellg());
    EXPECT_GT(size, 0);
    EXPECT_EQ(size % kInputRecordSize, 0) << size;

    const ChildRunnerRun played = RunGame(dir, file, false, {"-playback", record});
    ASSERT_EQ(played.exitCode, 0) << played.out << played.err;
    EXPECT_EQ(GameLines(played.out), live);

    // Without the file: reported, and the injected keys still move the instance.
    const ChildRunnerRun missing = RunGame(dir, file, true, {"-playback", dir + "/none.rec"});
    ASSERT_EQ(missing.exitCode, 0) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("Unable to open the playback file"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("running with live input"), std::string::npos) << missing.err;
    EXPECT_EQ(GameLines(missing.out), live);
}

namespace {

int s_touchFrame = 0;
// The left button goes down on the key's rectangle in frame 2 and up in frame 5.
void TouchFrame()
{
    ++s_touchFrame;
    if (s_touchFrame == 2)
        IO_OnMouseButtonDown(1, 10, 10);
    if (s_touchFrame == 5)
        IO_OnMouseButtonUp(1, 10, 10);
    DoAStep();
    if (s_touchFrame == 7)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

} // namespace

// A virtual key over the window's corner acts as the right arrow while the left button holds it.
class VirtualKeyRunner : public ScratchFolderTest
{
};

TEST_F(VirtualKeyRunner, AKeyUnderTheHeldButtonIsPressedHeldAndReleased)
{
    const std::string dir = m_folder;
    CBytecode create;
    Text(create, "OUT:handle ");
    Number(create, kVkRight);
    for (int v : {50, 50, 0, 0})
        Number(create, v);
    create.Call("virtual_key_add", 5).Call("string", 1).Binary(Add, V, V);
    create.Call("show_debug_message", 1).Popz(V);
    create.PushD(0).Popz(D);
    CBytecode step;
    Text(step, "OUT:key");
    for (const char* check : {"keyboard_check_pressed", "keyboard_check", "keyboard_check_released"}) {
        Text(step, " ");
        step.Binary(Add, V, V);
        Number(step, kVkRight);
        step.Call(check, 1).Call("string", 1).Binary(Add, V, V);
    }
    step.Call("show_debug_message", 1).Popz(V);
    step.PushD(0).Popz(D);
    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_keys", {{0, 0, 1}, {3, 0, 2}}, {{"obj_keys_create", create, 4, 0, 0}, {"obj_keys_step", step, 4, 0, 0}});
    const std::string file = dir + "/data.win";
    BytecodeGame_WriteFile(game, file);
    const ChildRunnerRun run = RunRunnerMainInChild(dir, {"-game", file}, [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(20);
        Run_SetFrameHooks(RunFrameHooks{TouchFrame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string out = GameLines(run.out), err = run.err;
    ASSERT_EQ(run.exitCode, 0) << out << err;
    // The pointer table is taken before each frame, so the button pressed during frame 2 counts
    // from step 3: pressed (not yet down), held twice, then released in step 6 after the button
    // went up during frame 5.
    EXPECT_EQ(out, "OUT:handle 1\nOUT:key 0 0 0\nOUT:key 0 0 0\nOUT:key 1 0 0\nOUT:key 0 1 0\nOUT:key 0 1 0\n"
                   "OUT:key 0 0 1\nOUT:key 0 0 0\n")
        << err;
}

// Records hold the frame state's fields in file order; a short record fills only what it holds.
TEST(InputRecording, RecordsKeepTheirFieldOrderAndShortOnesFillWhatTheyReach)
{
    FrameInputState state{};
    state.lastChar = 'q';
    state.keyboardString[0] = 'h';
    state.keyboardString[1] = 'i';
    state.lastKey = 81;
    state.key = 82;
    state.keyDown[65] = 1;
    state.mousePressed[5 + 0] = 1; // device 1, left
    state.wheelDown[9] = 1;
    state.cursorX = -7;
    state.mouseWindowY = 300;
    uint8_t bytes[kInputRecordSize];
    IO_EncodeRecord(state, bytes);
    EXPECT_EQ(bytes[0], 'q');
    EXPECT_EQ(bytes[4], 'h');
    EXPECT_EQ(bytes[8], 'i');
    EXPECT_EQ(bytes[4104], 81);
    EXPECT_EQ(bytes[4108], 82);
    EXPECT_EQ(bytes[4112 + 65], 1);
    EXPECT_EQ(bytes[5060 + 5], 1);
    EXPECT_EQ(bytes[5120 + 9], 1);
    EXPECT_EQ(bytes[5130], 0xF9);
    EXPECT_EQ(bytes[5142] | (bytes[5143] << 8), 300);

    FrameInputState back{};
    back.mouseWindowY = 55;
    IO_DecodeRecord(bytes, 5142, back); // the last field is cut off
    EXPECT_EQ(back.lastChar, 'q');
    EXPECT_EQ(back.keyboardStringLength, 2);
    EXPECT_EQ(back.cursorX, -7);
    EXPECT_EQ(back.mouseWindowY, 55);
    IO_DecodeRecord(bytes, sizeof bytes, back);
    EXPECT_EQ(back.mouseWindowY, 300);
}
