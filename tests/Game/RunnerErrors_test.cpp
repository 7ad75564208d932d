// A run-time error in the game's own code, reported by the runner executable: a written data file
// places one instance of the game-over screen in a game that never played, so its create event
// reads the run's time before anything set it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../game/Game_Link.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

int32_t CodeIndexOf(const char* name)
{
    for (int32_t i = 0; i < kGameCodeCount; ++i)
        if (std::strcmp(Game_CodeRef(i)->name, name) == 0)
            return i;
    return -1;
}

class RunnerErrorTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        const int32_t create = CodeIndexOf("kzl_Object_obj_gameOver_Create_0");
        ASSERT_GE(create, 0);

        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 64;
        header.windowHeight = 48;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        writer.Strings({"x"});
        TestObject screen;
        screen.name = "obj_gameOver";
        screen.events = {{0, 0, create}};
        writer.Objects({screen}, header.version);
        TestRoom room;
        room.instances = {TestRoomInstance{}};
        room.instances[0].id = 100001;
        writer.Rooms({room});
        const std::vector<uint8_t> bytes = writer.Build();
        m_game = m_folder + "/game.win";
        std::ofstream(m_game, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    int Run(const std::string& options)
    {
        const std::string runner = RunnerExecutablePath();
        if (access(runner.c_str(), X_OK) != 0)
            return -2;
        const std::string command = "cd '" + m_folder + "' && HOME='" + m_folder + "' SDL_VIDEODRIVER=offscreen '" +
                                    runner + "' -game '" + m_game + "' " + options + " >'" + m_folder +
                                    "/out.txt' 2>'" + m_folder + "/err.txt'";
        const int status = std::system(command.c_str());
        m_out = ReadTextFile(m_folder + "/out.txt");
        m_err = ReadTextFile(m_folder + "/err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_game, m_out, m_err;
};

const char kHeader[] = "ERROR in\naction number 1\nof Create Event\nfor object obj_gameOver:\n\n\n";

TEST_F(RunnerErrorTest, HeadlessTheReportWithItsEventHeaderGoesToStandardErrorAndTheProcessEndsWithOne)
{
    ASSERT_EQ(Run("-headless"), 1) << m_err << m_out;
    // The dialog's text, with its rule, the '#' lines and the stack of the compiled event.
    EXPECT_NE(m_err.find(std::string(43, '_') + "\n" + std::string(92, '#') + "\n" + kHeader), std::string::npos)
        << m_err;
    EXPECT_NE(m_err.find("kzl_Object_obj_gameOver_Create_0 (line 1)"), std::string::npos) << m_err;
    EXPECT_NE(m_out.find(std::string("ERROR!!! :: ") + std::string(92, '#') + "\n" + kHeader), std::string::npos)
        << m_out;
}

TEST_F(RunnerErrorTest, WithNoErrorsNoDialogWaitsAndTheReportStillEndsTheRun)
{
    // A windowed run: -noerrors keeps the dialog away although the data file's options show it.
    ASSERT_EQ(Run("-noerrors"), 1) << m_err << m_out;
    EXPECT_NE(m_err.find(kHeader), std::string::npos) << m_err;
    EXPECT_EQ(m_err.find("Code Error"), std::string::npos) << "no dialog\n" << m_err;
}

TEST_F(RunnerErrorTest, AWindowedRunShowsTheDialogAndAbortsOnce)
{
    // Without a display to show it on, the dialog answers Abort for the player.
    ASSERT_EQ(Run(""), 1) << m_err << m_out;
    EXPECT_NE(m_err.find("Code Error"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find(kHeader), std::string::npos) << m_err;
    EXPECT_EQ(m_out.find("ERROR!!!", m_out.find("ERROR!!!") + 1), std::string::npos) << "one report\n" << m_out;
}

} // namespace
