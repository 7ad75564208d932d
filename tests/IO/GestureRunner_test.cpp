// Touches and gestures through the runner: the frames of a forked runner push SDL finger events
// into the window's queue, and a written game prints every global gesture event it gets with
// the values of its map, and the key a virtual key gives while a second finger rests on it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }

// show_debug_message("OUT:" + label + " " + string(event_data[? key]) ...)
CBytecode PrintEvent(const std::string& label, const std::vector<std::string>& keys)
{
    CBytecode c;
    Text(c, "OUT:" + label);
    for (const std::string& key : keys) {
        Text(c, " ");
        c.Binary(Add, V, V);
        Text(c, key);
        c.PushBuiltin("event_data").Call("ds_map_find_value", 2).Call("string", 1);
        c.Binary(Add, V, V);
    }
    c.Call("show_debug_message", 1).Popz(V);
    c.PushD(0).Popz(D);
    return c;
}

int s_frame = 0;

void Finger(Uint32 type, SDL_FingerID finger, float x, float y)
{
    SDL_Event event{};
    event.type = type;
    event.tfinger.touchId = 1;
    event.tfinger.fingerId = finger;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.pressure = 1.0f;
    SDL_PushEvent(&event);
}

// Events pushed during frame n reach the step of frame n + 1.
void TouchFrame()
{
    ++s_frame;
    switch (s_frame) {
    // Two quick taps on one place.
    case 3: Finger(SDL_FINGERDOWN, 11, 0.25f, 0.25f); break;
    case 4: Finger(SDL_FINGERUP, 11, 0.25f, 0.25f); break;
    case 5: Finger(SDL_FINGERDOWN, 12, 0.25f, 0.25f); break;
    case 6: Finger(SDL_FINGERUP, 12, 0.25f, 0.25f); break;
    // A fast drag to the right, released while moving: a flick.
    case 30: Finger(SDL_FINGERDOWN, 13, 0.5f, 0.5f); break;
    case 32: Finger(SDL_FINGERMOTION, 13, 0.55f, 0.5f); break;
    case 33: Finger(SDL_FINGERMOTION, 13, 0.6f, 0.5f); break;
    case 34: Finger(SDL_FINGERMOTION, 13, 0.65f, 0.5f); break;
    case 35: Finger(SDL_FINGERUP, 13, 0.65f, 0.5f); break;
    // Two fingers moving apart: a pinch out.
    case 50:
        Finger(SDL_FINGERDOWN, 21, 0.4f, 0.5f);
        Finger(SDL_FINGERDOWN, 22, 0.6f, 0.5f);
        break;
    case 52:
    case 53:
    case 54: {
        const float step = 0.05f * static_cast<float>(s_frame - 51);
        Finger(SDL_FINGERMOTION, 21, 0.4f - step, 0.5f);
        Finger(SDL_FINGERMOTION, 22, 0.6f + step, 0.5f);
        break;
    }
    case 57:
        Finger(SDL_FINGERUP, 21, 0.25f, 0.5f);
        Finger(SDL_FINGERUP, 22, 0.75f, 0.5f);
        break;
    // A finger somewhere, then a second one on the virtual key in the top right corner.
    case 70: Finger(SDL_FINGERDOWN, 31, 0.1f, 0.9f); break;
    case 71: Finger(SDL_FINGERDOWN, 32, 0.95f, 0.1f); break;
    case 74: Finger(SDL_FINGERUP, 32, 0.95f, 0.1f); break;
    case 75: Finger(SDL_FINGERUP, 31, 0.1f, 0.9f); break;
    default: break;
    }
    DoAStep();
}

std::string WriteGame(const std::string& dir)
{
    CBytecode create;
    Number(create, 0);
    create.PopVar(kGlobal, "steps", V);
    // Taps wait a fifth of a second for their second tap.
    Number(create, 0.2);
    create.Call("gesture_double_tap_time", 1).Popz(V);
    Text(create, "OUT:double tap time ");
    create.Call("gesture_get_double_tap_time", 0).Call("string", 1).Binary(Add, V, V);
    create.Call("show_debug_message", 1).Popz(V);
    // A key over x 560-639, y 0-99 of the 640 x 480 window, acting as A.
    for (double v : {65.0, 100.0, 80.0, 0.0, 560.0})
        Number(create, v);
    create.Call("virtual_key_add", 5).Popz(V);
    create.PushD(0).Popz(D);

    // Every step: its number; the A key's marks when any is set; the game ends at step 80.
    CBytecode step;
    Number(step, 1);
    step.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
    const int quiet = step.Label();
    Number(step, 65);
    step.Call("keyboard_check_pressed", 1);
    Number(step, 65);
    step.Call("keyboard_check", 1).Binary(Add, V, V);
    Number(step, 65);
    step.Call("keyboard_check_released", 1).Binary(Add, V, V);
    Number(step, 0);
    step.Compare(Gt, V, V).Bf(quiet);
    Text(step, "OUT:key ");
    for (const char* check : {"keyboard_check_pressed", "keyboard_check", "keyboard_check_released"}) {
        Number(step, 65);
        step.Call(check, 1).Call("string", 1).Binary(Add, V, V);
    }
    step.Call("show_debug_message", 1).Popz(V);
    step.Mark(quiet);
    const int end = step.Label();
    step.PushVar(kGlobal, "steps");
    Number(step, 80);
    step.Compare(Eq, V, V).Bf(end);
    step.Call("game_end", 0).Popz(V);
    step.Mark(end);
    step.PushD(0).Popz(D);

    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_touch", {{0, 0, 1}, {3, 0, 2}},
        {{"obj_touch_create", create, 4, 0, 0}, {"obj_touch_step", step, 4, 0, 0}});
    TestObject& object = game.objects[0];
    const std::vector<std::pair<int, std::vector<std::string>>> printed = {
        {64, {"touch", "tapcount", "rawposX", "rawposY"}},
        {65, {"touch", "rawposX", "rawposY"}},
        {66, {"touch", "rawposX", "rawstartposX"}},
        {67, {"touch", "rawdiffX"}},
        {68, {"touch", "isflick"}},
        {69, {"touch", "rawposX"}},
        {70, {"touch1", "touch2", "rawmidpointX", "relativescale"}},
        {72, {"touch1", "touch2", "rawposX1", "rawposX2"}},
        {73, {"touch1", "touch2", "absolutescale"}},
    };
    for (const auto& [sub, keys] : printed) {
        const int index = static_cast<int>(game.code.size());
        object.events.push_back({13, sub, index});
        game.code.push_back(
            {"obj_touch_gesture_" + std::to_string(sub), PrintEvent("g" + std::to_string(sub), keys), 4, 0, 0});
    }
    return BytecodeGame_WriteFile(game, dir + "/data.win");
}

// The game's own lines, in order.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = text.find("OUT:", at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at + 4, end - at - 4));
        at = end;
    }
    return lines;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line)
            return i;
    }
    return std::string::npos;
}

class GestureRunner : public ScratchFolderTest
{
};

} // namespace

TEST_F(GestureRunner, FingersGiveTapsDragsFlicksPinchesAndPressVirtualKeys)
{
    const std::string file = WriteGame(m_folder);
    // The gestures are told apart by the times and speeds between frames: on the frame-paced
    // clock a frame lasts its 1/30 s however slowly the machine runs it.
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", file}, [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
        UseFramePacedClock();
        Run_SetFrameHooks(RunFrameHooks{TouchFrame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exitCode, 0) << all;
    const std::vector<std::string> lines = Lines(run.out);
    std::string shown;
    for (const std::string& line : lines)
        shown += line + "\n";

    EXPECT_EQ(lines.empty() ? "" : lines[0], "double tap time 0.20");
    // The first finger is the mouse (device 0): a tap, then a second tap counted as 2 and a
    // double tap, at the finger's window position (160, 120).
    const size_t tap = IndexOf(lines, "g64 0 1 160 120");
    ASSERT_NE(tap, std::string::npos) << shown << run.err;
    const size_t second = IndexOf(lines, "g64 0 2 160 120", tap);
    EXPECT_NE(second, std::string::npos) << shown;
    EXPECT_NE(IndexOf(lines, "g65 0 160 120", tap), std::string::npos) << shown;

    // The drag starts where the finger went down and moves in steps of 32 pixels; released
    // while moving it is a flick.
    const size_t drag = IndexOf(lines, "g66 0 320 320");
    ASSERT_NE(drag, std::string::npos) << shown;
    EXPECT_NE(IndexOf(lines, "g67 0 32", drag), std::string::npos) << shown;
    const size_t dragEnd = IndexOf(lines, "g68 0 1", drag);
    ASSERT_NE(dragEnd, std::string::npos) << shown;
    EXPECT_EQ(IndexOf(lines, "g69 0 416", dragEnd), dragEnd + 1) << shown;

    // Two fingers (devices 0 and 1) moving apart: the pinch starts around their midpoint at
    // x 320, pinches out, and ends when they lift.
    const size_t pinch = IndexOf(lines, "g70 0 1 320 1");
    ASSERT_NE(pinch, std::string::npos) << shown;
    size_t out = std::string::npos;
    for (size_t i = pinch; i < lines.size() && out == std::string::npos; ++i) {
        if (lines[i].rfind("g72 0 1 ", 0) == 0)
            out = i;
    }
    ASSERT_NE(out, std::string::npos) << shown;
    int x1 = 0, x2 = 0;
    ASSERT_EQ(std::sscanf(lines[out].c_str(), "g72 0 1 %d %d", &x1, &x2), 2) << lines[out];
    EXPECT_LT(x1, 256);
    EXPECT_GT(x2, 384);
    size_t end = std::string::npos;
    for (size_t i = out; i < lines.size() && end == std::string::npos; ++i) {
        if (lines[i].rfind("g73 0 1 ", 0) == 0)
            end = i;
    }
    EXPECT_NE(end, std::string::npos) << shown;
    EXPECT_EQ(IndexOf(lines, "g71 0 1 320 1"), std::string::npos) << "no pinch in\n" << shown;

    // The second finger (device 1) on the virtual key: A pressed, held, then released.
    const size_t pressed = IndexOf(lines, "key 100");
    ASSERT_NE(pressed, std::string::npos) << shown;
    EXPECT_EQ(lines[pressed + 1], "key 010") << shown;
    EXPECT_NE(IndexOf(lines, "key 001", pressed), std::string::npos) << shown;
}

// The shutdown forgets the gestures: a game the runner starts next (-exit) has the default
// settings, not those the game before it set.
TEST_F(GestureRunner, TheNextGameStartsWithTheDefaultSettings)
{
    auto game = [](const std::string& label, double doubleTap) {
        CBytecode create;
        if (doubleTap > 0) {
            Number(create, doubleTap);
            create.Call("gesture_double_tap_time", 1).Popz(V);
        }
        Text(create, "OUT:" + label + " ");
        create.Call("gesture_get_double_tap_time", 0).Call("string", 1).Binary(Add, V, V);
        create.Call("show_debug_message", 1).Popz(V);
        BytecodeGame g;
        TestRoom room;
        room.creationCode = 0;
        g.rooms.push_back(room);
        g.code.push_back({"room_creation", create, 4, 0, 0});
        return g;
    };
    const std::string first = BytecodeGame_WriteFile(game("first", 0.75), m_folder + "/first.win");
    const std::string second = BytecodeGame_WriteFile(game("second", 0), m_folder + "/second.win");
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", first, "-headless", "-exit", second}, [] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
    });
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"first 0.75", "second 0.10"})) << run.out << run.err;
}
