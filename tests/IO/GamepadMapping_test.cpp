// The gamepad mapping database: parsing mapping lines, writing them back, reading texts with
// comments and blank lines, and presenting a raw reading in the standard order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "IO/Gamepad.h"
#include "support/OutputCapture.h"

namespace {

std::unique_ptr<GamepadMapping> Parse(const char* line)
{
    return std::unique_ptr<GamepadMapping>(GamepadDB_ParseLine(line));
}

const char kDualShock[] =
    "4c05c405000000000000504944564944,Sony DualShock 4,a:b1,b:b2,y:b3,x:b0,start:b9,guide:b12,back:b13,"
    "leftstick:b10,rightstick:b11,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpleft:h0.8,dpdown:h0.4,"
    "dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a5,lefttrigger:a3,righttrigger:a4,platform:Windows,";

class GamepadMappingTest : public testing::Test
{
protected:
    void SetUp() override { GamepadDB_Clear(); }
    void TearDown() override { GamepadDB_Clear(); }
};

} // namespace

TEST_F(GamepadMappingTest, LinesParseIntoBindingsAndWriteBackInSlotOrder)
{
    struct Case
    {
        const char* line;
        const char* text; // null: not a mapping
    } cases[] = {
        {"g,n,a:b0", "g,n,platform:linux,a:b0,"},
        {"g,n a:b0", nullptr},
        {"g,n,a:b0,platform:Windows,b:b1", "g,n,platform:Windows,a:b0,b:b1,"},
        // An empty field stops the line.
        {"g,n,a:b0,,b:b1", "g,n,platform:linux,a:b0,"},
        // A value of an unknown kind leaves its binding empty; unknown keys are skipped.
        {"g,n,a:x3,b:b1,nosuchkey:b2", "g,n,platform:linux,b:b1,"},
        {"g,n,dpup:h0.1,leftx:-a0~,back:+b13", "g,n,platform:linux,dpup:h0.1,leftx:a0,back:b13,"},
        // A hat without a mask, and a mask that is not a direction set, bind nothing.
        {"g,n,dpup:h0,dpdown:h0.99", "g,n,platform:linux,"},
    };
    for (const Case& c : cases) {
        const auto mapping = Parse(c.line);
        if (c.text == nullptr) {
            EXPECT_EQ(mapping, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(mapping, nullptr) << c.line;
        EXPECT_EQ(mapping->ToString(), c.text) << c.line;
    }
    const auto ds4 = Parse(kDualShock);
    ASSERT_NE(ds4, nullptr);
    EXPECT_EQ(ds4->ToString(),
              "4c05c405000000000000504944564944,Sony DualShock 4,platform:Windows,a:b1,b:b2,x:b0,y:b3,leftshoulder:b4,"
              "rightshoulder:b5,lefttrigger:a3,righttrigger:a4,guide:b12,start:b9,leftstick:b10,rightstick:b11,"
              "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a5,back:b13,");
}

TEST_F(GamepadMappingTest, TextsSkipCommentsAndLaterLinesWinForTheirPlatform)
{
    const std::string text = "\n\n# a comment\r\nabc,First,a:b0,platform:Linux\nABC,Second,a:b1,platform:linux\n"
                             "abc,Other system,a:b2,platform:Windows\n";
    // The empty first line is not a mapping; the comment is skipped.
    EXPECT_EQ(GamepadDB_AddText(text.data(), text.size()), 3);
    const GamepadMapping* found = GamepadDB_Find("ABC");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Second");
    EXPECT_EQ(GamepadDB_Find("abd"), nullptr);
    EXPECT_EQ(GamepadDB_ToString().substr(0, 38), "abc,Other system,platform:Windows,a:b2");
}

// A mapping names raw inputs from outside text: indices past what the device has read 0 and
// mark nothing, so a device's leftover inputs never overrun the slot.
TEST_F(GamepadMappingTest, ApplyReadsOnlyInputsTheDeviceHas)
{
    const auto mapping = Parse("g,n,a:b1,b:b500,x:a7,y:h3.1,dpup:h0.1,leftx:a0,lefty:b2,back:b0");
    ASSERT_NE(mapping, nullptr);
    float rawButtons[kGamepadRawButtons] = {};
    rawButtons[0] = 1.0f; // back
    rawButtons[1] = 1.0f; // a
    rawButtons[2] = 1.0f; // lefty, read as an axis value
    rawButtons[127] = 1.0f;
    float rawAxes[2] = {0.5f, -0.25f};
    int32_t hats[1] = {1};
    float buttons[kGamepadRawButtons] = {};
    float axes[kGamepadRawAxes] = {};
    int nb = 0, na = 0;
    mapping->Apply(rawButtons, 300, rawAxes, 2, hats, 1, buttons, &nb, axes, &na);
    EXPECT_EQ(buttons[0], 1.0f);  // a
    EXPECT_EQ(buttons[1], 0.0f);  // b500 does not exist
    EXPECT_EQ(buttons[2], 0.0f);  // a7 does not exist
    EXPECT_EQ(buttons[3], 0.0f);  // hat 3 does not exist
    EXPECT_EQ(buttons[12], 1.0f); // dpup
    EXPECT_EQ(buttons[16], 1.0f); // back
    EXPECT_EQ(axes[0], 0.5f);
    EXPECT_EQ(axes[1], 1.0f);
    // 17 standard buttons, then the raw ones left over (b0 and b1 were used), cut to the room.
    EXPECT_EQ(nb, kGamepadRawButtons);
    EXPECT_EQ(buttons[17], 1.0f); // raw button 2 was read as an axis, so it stays a button
    EXPECT_EQ(na, 5);             // four standard axes and the unused raw axis 1
    EXPECT_EQ(axes[4], -0.25f);
}

// The slot table grows by empty slots and shrinks from its end; every change is announced.
TEST(GamepadSlots, SetCountGrowsAndShrinksTheTable)
{
    Gamepad_Shutdown();
    COutputCapture capture(STDOUT_FILENO);
    Gamepad_SetCount(3);
    EXPECT_EQ(Gamepad_SlotCount(), 3);
    Gamepad_SetCount(1);
    EXPECT_EQ(Gamepad_SlotCount(), 1);
    Gamepad_SetCount(-2);
    EXPECT_EQ(Gamepad_SlotCount(), 0);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("Attempting to set gamepadcount to 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Attempting to set gamepadcount to -2\n"), std::string::npos) << log;
    // The new slots are disconnected and have nothing to read.
    Gamepad_SetCount(2);
    Gamepad_Update();
    EXPECT_EQ(Gamepad_SlotCount(), 2);
    Gamepad_PostAllDiscovered();
    Gamepad_Shutdown();
}
