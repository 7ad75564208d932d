/*
 * Runs the whole program from its entry point and checks the order of start-up, the frames, the
 * exit code and the restart. A test writes a small game file, starts Runner_Main in a forked child
 * with replacement hooks, and reads back the child's output and log. The hooks print marker lines
 * such as "STEP 1" and "END GAME" to standard error, because the parent cannot see the child's
 * variables; InOrder and Count then examine that text. The last two tests need no child: one
 * checks the restart command line, the other moves files within a temporary folder.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Code/Code_Error.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_CommandLine.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

// ---- running the process entry in a child process ----------------------------------------------
//
// Runner_Main owns the whole process (globals, the window, the exit code), so every run happens
// in a forked child whose standard output, standard error and verbose log are kept in files.

using RunResult = ChildRunnerRun;

// WriteGame puts a game file in the test's scratch folder and returns its path; Run starts the
// program and collects what it wrote. A test can call both several times, for example to compare a
// run with and without a splash image.
class RunnerProcessTest : public ScratchFolderTest
{
protected:
    // A valid data file: header (64 x 48, game speed 30), options, strings and one empty room.
    std::string WriteGame(const std::string& name, float gameSpeed = 30.0f, bool withRoomOrder = true,
                          uint32_t extraFlags = 0)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.flags |= extraFlags;
        // The room itself is still written below. Only the order is empty, which gives a file that
        // loads but has no room to start in.
        if (!withRoomOrder)
            header.roomOrder.clear();
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.gameSpeed = gameSpeed;
        writer.Header(header);
        writer.OptionsNew(0x10, 0x123456, 0, 0, 0, {});
        writer.Strings({"hello"});
        writer.Rooms({TestRoom{}});
        return WriteBinaryFile(m_folder + "/" + name, writer.Build());
    }

    RunResult Run(std::vector<std::string> args, void (*setup)())
    {
        // The arguments are taken by value, so these two can be added without touching the
        // caller's list. The log file named here is what the log checks read.
        args.push_back("-debugoutput");
        args.push_back(m_folder + "/log.txt");
        // The setup is for the child alone: hooks and counters it changes stay as they were in the
        // test process. A plain function pointer accepts only lambdas without captures; a test
        // that needs captures calls RunRunnerMainInChild itself.
        return RunRunnerMainInChild(m_folder, args, [setup] {
            if (setup != nullptr)
                setup();
        });
    }
};

::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\" in:\n" << text;
        // The next search starts after this match, so one piece of text cannot serve two entries.
        // Other text may stand between them: "a x b" satisfies {"a", "b"}, while "b a" does not.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Counts matches that do not overlap. The piece must not be empty, since the search would then
// stay at the same position forever.
size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// ---- what the child installs ----

int s_steps = 0;
// Steps report what they see on standard error, run the game's own step, and end the run as the
// test decides.
void ReportStep()
{
    // The game's own step comes first, so a step that does not return from it is neither counted
    // nor reported.
    DoAStep();
    ++s_steps;
    std::fprintf(stderr, "STEP %d file=%s window=%d opengl=%d target=%d\n", s_steps,
                 g_CommandLine.gameFile != nullptr ? g_CommandLine.gameFile : "", Window_GetSDLWindow() != nullptr,
                 GR_GetDeviceBackend() == DeviceBackend::OpenGL, g_FrameTiming.targetRate);
}
// Ends the run from inside the game: the fourth step stores exit code 3 and asks for the game to
// end, so no fifth step should be reported.
void StepThenGameEnd()
{
    ReportStep();
    if (s_steps == 4) {
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}
// Ends the run from outside the game: the third step queues the event SDL sends on quitting, and
// the main loop has to act on it before a fourth step.
void StepThenCloseWindow()
{
    ReportStep();
    if (s_steps == 3) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}
// The step counter lives as long as the process, so after a restart the first step of the second
// game is reported as STEP 2.
void StepEndsAtOnce()
{
    ReportStep();
    g_RoomChangeCode = kRoomChangeGameEnd;
}
// DoAStep is not called, so the number printed holds only the presents made before the first
// frame.
void StepReportsPresents()
{
    std::fprintf(stderr, "PRESENTS %d\n", GR_GetFrameStats().presents);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// The presents so far and the sizes of the program's built-in images (0: none).
void StepReportsBuiltinImages()
{
    std::fprintf(stderr, "PRESENTS %d\n", GR_GetFrameStats().presents);
    for (int index : {0, 14, 15, 16, 17, 18}) {
        // The sizes start at zero, so an index without an image prints 0x0.
        GRTextureInfo info{};
        GRTexture* texture = GR_CreateBuiltinImageTexture(index, &info);
        std::fprintf(stderr, "IMAGE %d %dx%d\n", index, info.width, info.height);
        if (texture != nullptr)
            GR_FreeTexture(texture);
    }
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// The started flag is printed before Run_EndGame gets a chance to change it.
void ReportEndGame()
{
    std::fprintf(stderr, "END GAME started=%d\n", Run_GameStarted());
    Run_EndGame();
}

// The hooks are filled in by position: the first is the step and the third the end of the game. A
// change in the order of the RunFrameHooks fields would need the same change here.
void InstallSteps(void (*step)())
{
    Run_SetFrameHooks(RunFrameHooks{step, nullptr, ReportEndGame, nullptr, nullptr, nullptr, nullptr});
}

// A start-up hook that returns false fails its step, and the steps after it do not run.
bool FailGraphics() { return false; }

TEST_F(RunnerProcessTest, HeadlessStartLogsEveryStepInOrderAndExitsZero)
{
    const std::string game = WriteGame("written.win");
    const RunResult r = Run({"-game", game, "-headless"}, [] { InstallSteps(ReportStep); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // These are the start-up steps in their required order. Lines between them are allowed, so
    // added logging does not break the test, but a step that moves does.
    EXPECT_TRUE(InOrder(r.log, {"Create Error Form\n",
                                "Zorv Games Runner v1.0(999)[r32908]",
                                "Get Resolution\n",
                                "Create Window\n",
                                "headless: no window\n",
                                "Init Graphics\n",
                                "GR_D3D_Init()\n",
                                "Background_InitTextures()\n",
                                "Sprite_InitTextures()\n",
                                "IO Init\n",
                                "Process Messages\n",
                                "Splash!\n",
                                "Start Frame\n",
                                "Part Create Textures\n",
                                "Debug Init Remote Interface\n",
                                "VM Init\n",
                                "Create Load Form\n",
                                "Do The Work\n",
                                "Finished PrepareGame() \n",
                                "Run_Start\n"}));
    EXPECT_TRUE(InOrder(r.out, {"Entering main loop.\n"}));
    // The reporting hooks were installed, so the absence of their lines means that they were not
    // called.
    EXPECT_EQ(r.err.find("STEP"), std::string::npos) << "a headless run runs no frame";
    EXPECT_EQ(r.err.find("END GAME"), std::string::npos) << "a headless run is not ended";
    // This search begins again at the top of the log, so it fixes only that the resolution is
    // released after it was set, not where that happens among the steps above.
    EXPECT_TRUE(
        InOrder(r.log, {"Setting scheduler resolution to 1\n", "Unsetting previous scheduler resolution of 1\n"}));
}

TEST_F(RunnerProcessTest, AMissingFileExitsOneWithTheMessageOnStandardError)
{
    const RunResult r = Run({"-game", m_folder + "/missing.win", "-headless"}, nullptr);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to find game!!: " + m_folder + "/missing.win"), std::string::npos) << r.err;

    // A file that is not a data file fails the same way.
    const std::string junk = m_folder + "/junk.win";
    std::ofstream(junk) << "not a data file";
    const RunResult damaged = Run({"-game", junk, "-headless"}, nullptr);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_FALSE(damaged.err.empty());
}

TEST_F(RunnerProcessTest, OnlyAGameThatStartedIsEnded)
{
    const std::string game = WriteGame("written.win");
    // Graphics fails: the start-up ends there, nothing runs and nothing is ended.
    const RunResult graphics = Run({"-game", game, "-headless"}, [] {
        InstallSteps(ReportStep);
        Runner_SetStartupHook(RunnerHook_InitGraphics, FailGraphics);
    });
    EXPECT_EQ(graphics.exitCode, 1);
    EXPECT_NE(graphics.err.find("Start-up failed at step \"Init Graphics\""), std::string::npos) << graphics.err;
    EXPECT_EQ(graphics.err.find("END GAME"), std::string::npos);
    // Preparation comes after the graphics step, so its log line must not appear.
    EXPECT_EQ(graphics.log.find("Do The Work"), std::string::npos);

    // Preparation succeeded but the game did not start (no room to start in): a failure, and
    // nothing to end.
    const std::string roomless = WriteGame("roomless.win", 30.0f, false);
    // This run has a window because a headless run shows no frames in any case, and the missing
    // STEP lines would then prove nothing.
    const RunResult notStarted = Run({"-game", roomless}, [] { InstallSteps(ReportStep); });
    EXPECT_EQ(notStarted.exitCode, 1);
    EXPECT_NE(notStarted.err.find("The game did not start."), std::string::npos) << notStarted.err;
    EXPECT_EQ(notStarted.err.find("STEP"), std::string::npos);
    EXPECT_EQ(notStarted.err.find("END GAME"), std::string::npos);
}

TEST_F(RunnerProcessTest, AWindowedRunShowsFramesAtTheGameSpeedUntilTheGameEnds)
{
    const std::string game = WriteGame("written.win");
    const RunResult r = Run({"-game", game}, [] { InstallSteps(StepThenGameEnd); });
    EXPECT_EQ(r.exitCode, 3) << "the code game_end stored\n" << r.err << r.out;
    EXPECT_EQ(Count(r.err, "STEP "), 4u) << r.err;
    // The target rate of 30 is the game speed written to the header, so this line also shows that
    // the value reaches the frame timing.
    EXPECT_NE(r.err.find("STEP 1 file=" + game + " window=1 opengl=1 target=30"), std::string::npos) << r.err;
    EXPECT_TRUE(InOrder(r.err, {"STEP 4", "END GAME started=1"}));
    EXPECT_EQ(Count(r.err, "END GAME"), 1u);
}

TEST_F(RunnerProcessTest, ClosingTheWindowEndsTheRun)
{
    const std::string game = WriteGame("written.win");
    const RunResult r = Run({"-game", game}, [] { InstallSteps(StepThenCloseWindow); });
    // No exit code was stored in this run, so closing the window gives 0, and the game is still
    // ended properly.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.err, "STEP "), 3u) << r.err;
    EXPECT_TRUE(InOrder(r.err, {"STEP 3", "END GAME"}));
}

TEST_F(RunnerProcessTest, ExitRestartsWithTheNamedGame)
{
    const std::string first = WriteGame("first.win");
    // The name holds a blank, so it survives only if the restart quotes it. The speed of 20 shows
    // that the second game's own header was read.
    const std::string second = WriteGame("second game.win", 20.0f);
    const RunResult r = Run({"-game", first, "-exit", second}, [] { InstallSteps(StepEndsAtOnce); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(InOrder(r.err, {"STEP 1 file=" + first + " window=1 opengl=1 target=30", "END GAME",
                                "STEP 2 file=" + second + " window=1 opengl=1 target=20", "END GAME"}))
        << "the second turn reads -game \"<file>\" and runs only that game";
    EXPECT_EQ(Count(r.err, "STEP "), 2u);
    // The start-up sequence is logged once for each game, so the restart goes through all of it
    // and does not merely load new data.
    EXPECT_EQ(Count(r.log, "Create Error Form\n"), 2u);
}

// Returns true, which a start-up hook uses for success, so a failed start in the test below comes
// from the reported error and not from the result.
bool ThrowAtVMInit()
{
    Runtime_ReportError("start-up script failed");
    return true;
}
// The error is reported after the STEP 2 line has been printed, so both steps are counted.
void StepThenThrow()
{
    ReportStep();
    if (s_steps == 2)
        Runtime_ReportError("step script failed");
}

// An uncaught script error normally ends the process after its report; a host that keeps the
// process (the fuzz targets run game after game) gets the game taken down instead, with the error's
// exit code, and can start the next game in the same process.
TEST_F(RunnerProcessTest, AnUncaughtErrorEndsOnlyTheGameWhereTheProcessIsKept)
{
    const std::string game = WriteGame("written.win");
    const RunResult ends = Run({"-game", game}, [] { InstallSteps(StepThenThrow); });
    EXPECT_EQ(ends.exitCode, 1) << ends.err;
    EXPECT_EQ(Count(ends.err, "STEP "), 2u) << ends.err;
    EXPECT_EQ(ends.err.find("END GAME"), std::string::npos) << "the process ended at the error";

    const std::string log = m_folder + "/log.txt";
    // One child plays three games: two inside this setup, then the one given by the arguments. The
    // setup finishes before the call returns, so capturing by reference is valid.
    const RunResult kept = RunRunnerMainInChild(m_folder, {"-game", game, "-headless", "-debugoutput", log}, [&] {
        VM_SetUnhandledKeepsProcess(true);
        auto runOnce = [&](const char* mode) {
            // The entry point takes writable character pointers, so the arguments are local
            // strings that live until the call ends. An empty mode gives a count of 3, which
            // leaves the fourth argument out and makes the run windowed.
            std::string name = "runner", flag = "-game", file = game, how = mode;
            char* args[] = {name.data(), flag.data(), file.data(), how.data(), nullptr};
            return Runner_Main(how.empty() ? 3 : 4, args);
        };
        // An error in the start-up, then one in the second frame of a windowed run.
        Runner_SetStartupHook(RunnerHook_VMInit, ThrowAtVMInit);
        // The run is an argument of the print, so it finishes first and this line follows all the
        // game's own output.
        std::fprintf(stderr, "START-UP RUN %d\n", runOnce("-headless"));
        // Without this the next game would fail in its start-up too and never reach a frame.
        Runner_SetStartupHook(RunnerHook_VMInit, nullptr);
        InstallSteps(StepThenThrow);
        std::fprintf(stderr, "FRAME RUN %d\n", runOnce(""));
        InstallSteps(ReportStep);
    });
    EXPECT_EQ(kept.exitCode, 0) << "the third game in the process runs normally\n" << kept.err;
    EXPECT_TRUE(InOrder(kept.err, {"start-up script failed", "START-UP RUN 1\n", "STEP 2", "step script failed",
                                   "END GAME started=1", "FRAME RUN 1\n"}))
        << kept.err;
    // Both steps belong to the windowed game: the first failed before any frame, and the third is
    // headless.
    EXPECT_EQ(Count(kept.err, "STEP "), 2u) << kept.err;
}

// The executable itself (build/runner beside the tests folder), with the compiled game linked in.
TEST_F(RunnerProcessTest, TheRunnerExecutableStartsAWrittenGameHeadless)
{
    char self[4096];
    // readlink does not add a closing zero, so one byte is kept free for the line below that adds
    // it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    std::string runner = self;
    // Two parts are cut from the end: /x/build/tests/run becomes /x/build/tests and then /x/build,
    // where the runner is expected.
    runner = runner.substr(0, runner.rfind('/'));
    runner = runner.substr(0, runner.rfind('/')) + "/runner";
    if (access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable at " << runner;

    const std::string game = WriteGame("written.win");
    const std::string log = m_folder + "/log.txt", err = m_folder + "/err.txt";
    auto run = [&](const std::string& file) {
        // The single quotes keep paths with blanks whole in the shell. Each run overwrites the
        // output and error files, so they hold the text of the latest run only.
        const std::string command = "'" + runner + "' -game '" + file + "' -headless -debugoutput '" + log + "' >'" +
                                    m_folder + "/out.txt' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        // A run ended by a signal gives -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const int code = run(game);
    // The compiled game binds its built-ins by name when the data loads: until every one it calls
    // is part of the engine, the load refuses the game (and says which are missing).
    const std::string out = ReadTextFile(log);
    if (code != 0 && out.find("Unable to find function") != std::string::npos) {
        std::string missing;
        // The searched text is 24 characters long, so the name starts 24 after the match and ends
        // at the line break. The names are gathered for the skip message.
        for (size_t at = out.find("Unable to find function "); at != std::string::npos;
             at = out.find("Unable to find function ", at + 1))
            missing += out.substr(at + 24, out.find('\n', at) - at - 24) + " ";
        GTEST_SKIP() << "the compiled game needs built-ins this build lacks: " << missing;
    }
    EXPECT_EQ(code, 0) << ReadTextFile(err);
    EXPECT_TRUE(InOrder(ReadTextFile(log), {"Create Error Form\n", "Get Resolution\n", "Create Window\n",
                                            "Init Graphics\n", "IO Init\n", "Process Messages\n", "Splash!\n",
                                            "Start Frame\n", "VM Init\n", "Do The Work\n", "Run_Start\n"}));
    EXPECT_EQ(run(m_folder + "/missing.win"), 1);
    EXPECT_NE(ReadTextFile(err).find("Unable to find game!!"), std::string::npos) << ReadTextFile(err);
}

// A small opaque PNG: signature, IHDR, one IDAT and IEND.
std::string TinyPNG(int width, int height)
{
    // Builds one PNG chunk: a four-byte length with the highest byte first, the tag, the data and
    // a checksum. The length counts the data alone, while the checksum covers the tag as well; a
    // decoder rejects the image if the two are confused.
    auto chunk = [](const std::string& tag, const std::string& data) {
        std::string out;
        const uint32_t length = static_cast<uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((length >> shift) & 0xFF);
        const std::string body = tag + data;
        out += body;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((crc >> shift) & 0xFF);
        return out;
    };
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // PNG puts a filter byte before each row, and 0 means unfiltered. An 8 by 4 image
        // therefore takes 4 rows of 1 + 8 * 4 bytes, 132 in all, before packing.
        raw += '\0';
        for (int x = 0; x < width; ++x)
            raw += std::string{'\xFF', '\x80', '\x00', '\xFF'};
    }
    // compressBound gives the largest size the packed data can take. compress then stores the real
    // size in the same variable, and the string is cut to it so that no padding enters the chunk.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    // The header chunk is 13 bytes: width, height, 8 bits a channel, colour type 6 (red, green,
    // blue and alpha), then zeros for compression, filter and interlace.
    const std::string header = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                               std::string{'\x08', '\x06', '\0', '\0', '\0'};
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

TEST_F(RunnerProcessTest, ASplashBesideTheDataFileIsShownBeforeTheFirstFrame)
{
    const std::string game = WriteGame("written.win");
    const RunResult plain = Run({"-game", game}, [] { InstallSteps(StepReportsPresents); });
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // The run without an image gives the baseline: with no presents before the first frame, the 5
    // counted below come from the splash.
    EXPECT_NE(plain.err.find("PRESENTS 0\n"), std::string::npos) << plain.err;

    std::ofstream(m_folder + "/splash.png", std::ios::binary) << TinyPNG(8, 4);
    const RunResult splash = Run({"-game", game}, [] { InstallSteps(StepReportsPresents); });
    EXPECT_EQ(splash.exitCode, 0) << splash.err;
    EXPECT_NE(splash.err.find("PRESENTS 5\n"), std::string::npos) << "five splash frames\n" << splash.err;

    // Headless runs show none.
    const RunResult headless = Run({"-game", game, "-headless"}, [] { InstallSteps(StepReportsPresents); });
    EXPECT_EQ(headless.exitCode, 0) << headless.err;
    // No step runs without a window, so no PRESENTS line exists to check. The log shows only that
    // the splash step was passed.
    EXPECT_TRUE(InOrder(headless.log, {"Splash!\n", "Start Frame\n"}));
}

// The header's flag asks for the program's own splash: the runner's table holds it (and the
// particle shapes, the overlay's face and a soft particle), and it is shown.
TEST_F(RunnerProcessTest, TheBuiltinSplashComesFromTheProgramsImageTable)
{
    const std::string game = WriteGame("written.win", 30.0f, true, kHeaderFlagBuiltinSplash);
    const RunResult r = Run({"-game", game}, [] { InstallSteps(StepReportsBuiltinImages); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("PRESENTS 5\n"), std::string::npos) << r.err;
    // The search text is one unbroken block, so the sizes must match in exactly this order with
    // nothing printed between them. Index 18 has no image and ends the block with 0x0.
    EXPECT_NE(r.err.find("IMAGE 0 64x64\nIMAGE 14 64x64\nIMAGE 15 256x128\nIMAGE 16 64x64\nIMAGE 17 512x256\n"
                         "IMAGE 18 0x0\n"),
              std::string::npos)
        << r.err;
}

TEST(RunnerRestart, TheRestartCommandLineHoldsTheWholeName)
{
    const std::string name = "/games/" + std::string(6000, 'n') + " with space/data.win";
    // Only the parser and the restart helper are used here, so no child is needed. The name has
    // over 6000 characters and a blank, which would expose a fixed buffer or missing quotes.
    CommandLine_Parse(("-exit \"" + name + "\"").c_str());
    std::string commandLine;
    ASSERT_TRUE(Runner_PrepareRestart(&commandLine));
    EXPECT_EQ(commandLine, "-game \"" + name + "\"");
    CommandLine_Parse(commandLine.c_str());
    ASSERT_NE(g_CommandLine.gameFile, nullptr);
    EXPECT_EQ(std::string(g_CommandLine.gameFile), name);
    // The second parse clears the exit name. If it stayed, the restarted game would ask for
    // another restart when it ended, again and again.
    EXPECT_EQ(g_CommandLine.exitGameFile, nullptr) << "the restarted game has no -exit of its own";
    EXPECT_FALSE(Runner_PrepareRestart(&commandLine));
    // This test has no fixture to clean up, so it releases the parsed command line itself.
    CommandLine_Free();
}

} // namespace

namespace {

TEST(RunnerEntry, AtFilesMoveIntoTheFoldersTheirNamesSpell)
{
    char folder[] = "/tmp/runner-at-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // The files are looked for in the current folder, which belongs to the whole process, so the
    // old one is kept and restored at the end.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    // Each file contains its own original name, so its content still tells which file it was after
    // a move.
    auto write = [](const std::string& name) { std::ofstream(name) << name; };
    write("levels@one.txt");
    write("a@b@c.dat");
    write("plain.txt");
    write(".hidden@x");
    write("@leading");
    mkdir("dir@name", 0755);

    EXPECT_EQ(Win32_MigrateAtFiles(), 2);
    EXPECT_EQ(ReadTextFile("levels/one.txt"), "levels@one.txt");
    EXPECT_EQ(ReadTextFile("a/b/c.dat"), "a@b@c.dat");
    EXPECT_EQ(access("levels@one.txt", F_OK), -1);
    EXPECT_EQ(access("plain.txt", F_OK), 0);
    EXPECT_EQ(access(".hidden@x", F_OK), 0);
    EXPECT_EQ(access("@leading", F_OK), 0);
    struct stat info;
    EXPECT_EQ(stat("dir@name", &info), 0) << "a folder whose name holds '@' is not touched";
    // A second call finds nothing left to move, so repeating it is harmless.
    EXPECT_EQ(Win32_MigrateAtFiles(), 0);

    // The process leaves the temporary folder before it is removed, so later tests do not run in a
    // deleted one.
    ASSERT_EQ(chdir(previous), 0);
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
