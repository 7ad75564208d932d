// The highscore table: ranking, the "hiscore.dat" layout, damaged files, and the runner keeping
// the table across two runs of a written game.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "IO/Highscore.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

class HighscoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Highscore_Clear();
        Highscore_Decode(nullptr, 0); // clears the changed flag
    }
};

} // namespace

TEST_F(HighscoreTest, AddsRankBelowEqualScoresAndOnlyAboveLowerOnes)
{
    Highscore_Add("A", 0); // 0 is not above the cleared table's zeros
    EXPECT_FALSE(Highscore_Changed());
    EXPECT_STREQ(Highscore_GetName(1), "<nobody>");
    Highscore_Add("B", 5);
    Highscore_Add("C", 10);
    Highscore_Add("D", 10);
    EXPECT_TRUE(Highscore_Changed());
    EXPECT_STREQ(Highscore_GetName(1), "C");
    EXPECT_STREQ(Highscore_GetName(2), "D");
    EXPECT_EQ(Highscore_LastPlace(), 1);
    EXPECT_STREQ(Highscore_GetName(3), "B");
    EXPECT_EQ(Highscore_GetScore(3), 5);
    EXPECT_STREQ(Highscore_GetName(4), "<nobody>");
    EXPECT_STREQ(Highscore_GetName(0), "");
    EXPECT_EQ(Highscore_GetScore(11), 0);
}

TEST_F(HighscoreTest, TheFileLayoutPadsNamesAndRoundTripsEmptyNames)
{
    Highscore_Add("abcde", 7);
    Highscore_Add("wxyz", 9);
    Highscore_Add("", 3);
    const std::vector<uint8_t> bytes = Highscore_Encode();
    EXPECT_FALSE(Highscore_Changed());
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "HISC");
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), static_cast<int>(bytes.size()));
    // "wxyz": length 4, no padding, score 9.
    const std::vector<uint8_t> first = {4, 0, 0, 0, 'w', 'x', 'y', 'z', 9, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 20), first);
    // "abcde": length 5, three bytes 0xF0, score 7.
    const std::vector<uint8_t> second = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0xF0, 0xF0, 0xF0, 7, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 36), second);
    // The empty name: length 0 and its score, through two loads and saves.
    const std::vector<uint8_t> third = {0, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 36, bytes.begin() + 44), third);
    Highscore_Clear();
    Highscore_Decode(bytes.data(), bytes.size());
    const std::vector<uint8_t> again = Highscore_Encode();
    Highscore_Decode(again.data(), again.size());
    EXPECT_EQ(Highscore_Encode(), bytes);
    EXPECT_STREQ(Highscore_GetName(3), "");
    EXPECT_EQ(Highscore_GetScore(3), 3);
}

// Damaged files never read past their bytes: a length field beyond the file is ignored, a file
// cut inside an entry keeps the entries before the cut, an oversized name stops the reading.
TEST_F(HighscoreTest, DamagedFilesAreReadOnlyAsFarAsTheyHold)
{
    Highscore_Add("keep", 50);
    const std::vector<uint8_t> good = Highscore_Encode();
    Highscore_Clear();

    std::vector<uint8_t> longer = good;
    longer[4] = static_cast<uint8_t>(good.size() + 1);
    Highscore_Decode(longer.data(), longer.size());
    EXPECT_STREQ(Highscore_GetName(1), "<nobody>");

    // The header says the file ends after 14 bytes: the first entry's score lies beyond it.
    for (size_t cut : {size_t{9}, size_t{14}, size_t{19}}) {
        std::vector<uint8_t> shortBody(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        shortBody[4] = static_cast<uint8_t>(cut);
        shortBody[5] = shortBody[6] = shortBody[7] = 0;
        Highscore_Decode(shortBody.data(), shortBody.size());
        EXPECT_STREQ(Highscore_GetName(1), "<nobody>") << cut;
    }
    std::vector<uint8_t> huge = good;
    huge[8] = 0x01;
    huge[9] = 0x01; // 257 bytes
    Highscore_Decode(huge.data(), huge.size());
    EXPECT_STREQ(Highscore_GetName(1), "<nobody>");
    Highscore_Decode(good.data(), good.size());
    EXPECT_STREQ(Highscore_GetName(1), "keep");
}

namespace {

using namespace bc;

void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }

class HighscoreRunner : public ScratchFolderTest
{
};

} // namespace

// The first run adds a score and ends; the second finds it in "hiscore.dat" of the save area.
TEST_F(HighscoreRunner, TheTableOutlivesTheRun)
{
    const std::string runner = RunnerExecutablePath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable";
    CBytecode create;
    Text(create, "OUT:");
    Number(create, 1);
    create.Call("highscore_name", 1).Binary(Add, V, V);
    Text(create, " ");
    create.Binary(Add, V, V);
    Number(create, 1);
    create.Call("highscore_value", 1).Call("string", 1).Binary(Add, V, V);
    create.Call("show_debug_message", 1).Popz(V);
    Number(create, 4321);
    Text(create, "Ada");
    create.Call("highscore_add", 2).Popz(V);
    create.Call("game_end", 0).Popz(V);
    create.PushD(0).Popz(D);
    BytecodeGame game = BytecodeGame_OneInstance("obj_scores", {{0, 0, 1}}, {{"obj_scores_create", create, 4, 0, 0}});

    const std::string dir = m_folder, file = dir + "/data.win";
    BytecodeGame_WriteFile(game, file);
    const std::string command = "HOME='" + dir + "' XDG_DATA_HOME='" + dir + "/data' SDL_VIDEODRIVER=offscreen " +
                                "SDL_AUDIODRIVER=dummy timeout 60 '" + runner + "' -game '" + file + "' >>'" + dir +
                                "/out.txt' 2>&1";
    const int first = std::system(command.c_str());
    const int second = std::system(command.c_str());
    const std::string out = ReadTextFile(dir + "/out.txt");
    std::system(("find '" + dir + "' -name hiscore.dat > '" + dir + "/found.txt'").c_str());
    const std::string saved = ReadTextFile(dir + "/found.txt");
    EXPECT_EQ(first, 0) << out;
    EXPECT_EQ(second, 0) << out;
    EXPECT_NE(out.find("OUT:<nobody> 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OUT:Ada 4321\n"), std::string::npos) << out;
    EXPECT_NE(saved.find("hiscore.dat"), std::string::npos) << saved;
}
