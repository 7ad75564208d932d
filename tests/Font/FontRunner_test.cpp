// The runner itself (build/runner, headless, in a child process) on a game with one font whose
// scale words are damaged or out of all proportion: measuring text is always defined.
#include <gtest/gtest.h>

#include <cstring>

#include "Font/FontTestSupport.h"
#include "VM/VMRunnerSupport.h"

namespace {

using namespace bc;

float FromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

RunnerRun MeasureWith(float scaleX, float scaleY)
{
    CBytecode code;
    code.PushD(0).Convert(D, V).Call("draw_set_font", 1).Popz(V);
    Show(code, [](CBytecode& c) { c.PushS("abc").Convert(S, V).Call("string_width", 1); });
    Show(code, [](CBytecode& c) { c.PushS("a\nb\nc").Convert(S, V).Call("string_height", 1); });
    BytecodeGame game = RoomCodeGame(code);
    game.moreChunks = [scaleX, scaleY](CDataFileWriter& w) {
        TestFont font = MakeTestFont();
        font.scaleX = scaleX;
        font.scaleY = scaleY;
        w.Fonts({font}, 15);
    };
    return RunBytecodeGame(game);
}

TEST(FontRunner, ANonFiniteScaleIsDamageAndAHugeOneMeasuresAtTheIntLimit)
{
    struct Case
    {
        uint32_t scaleX, scaleY;
        const char* refusal; // null: the game runs
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {0x3F800000u, 0x3F800000u, nullptr, {"15", "30"}}, // 1.0: 5 + 5 + 5 wide, 3 lines of 10
        {0x7FFFFFFFu, 0x3F800000u, "FONT entry 0: the scale word 8 (0x7fffffff) is not a finite number", {}},
        {0x3F800000u, 0xFF800000u, "FONT entry 0: the scale word 9 (0xff800000) is not a finite number", {}},
        {0x7E967699u, 0x7E967699u, nullptr, {"2147483647", "2147483647"}}, // 1e38
        {0xFE967699u, 0x3F800000u, nullptr, {"0", "30"}},                  // -1e38: no line is wider than none
    };
    for (const Case& c : cases) {
        const RunnerRun r = MeasureWith(FromBits(c.scaleX), FromBits(c.scaleY));
        if (!r.ran)
            GTEST_SKIP() << "no runner executable";
        const std::string all = r.out + r.err + r.log;
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.exitCode, 1) << std::hex << c.scaleX << " " << all;
            EXPECT_NE(all.find(std::string("Data file is damaged: ") + c.refusal), std::string::npos) << all;
            EXPECT_TRUE(r.Lines().empty()) << all;
        } else {
            EXPECT_EQ(r.exitCode, 0) << std::hex << c.scaleX << " " << all;
            EXPECT_EQ(r.Lines(), c.lines) << std::hex << c.scaleX << " " << all;
        }
    }
}

} // namespace
