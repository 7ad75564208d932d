// The buffer built-ins as build/runner reaches them on a data file written by the test writer:
// a surface's pixels read into a buffer and a buffer's bytes written back onto the surface.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

class BufferRunner : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_runner = RunnerExecutablePath();
        if (m_runner.empty() || access(m_runner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no runner executable";
    }

    // build/runner on the game file with a window on the offscreen video driver; the exit code,
    // -1 for a signal. Standard output and error go to out.txt and err.txt.
    int Run(const std::string& file)
    {
        const std::string command = "cd '" + m_folder +
                                    "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + m_folder +
                                    "/data' timeout 60 '" + m_runner + "' -game '" + file + "' >'" + m_folder +
                                    "/out.txt' 2>'" + m_folder + "/err.txt'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadTextFile(m_folder + "/out.txt"); }
    std::string Err() const { return ReadTextFile(m_folder + "/err.txt"); }

    std::string m_runner;
};

CBytecode& Real(CBytecode& c, double value) { return c.PushD(value).Convert(D, V); }

// show_debug_message("OUT:<label> [" + string(<value left by push>) + "]")
template <typename Push>
void ShowLabelled(CBytecode& c, const std::string& label, Push push)
{
    c.PushS("OUT:" + label + " [").Convert(S, V);
    push(c);
    c.Call("string", 1).Binary(Add, V, V);
    c.PushS("]").Convert(S, V).Binary(Add, V, V).Call("show_debug_message", 1).Popz(V);
}

// The first step clears a 2x2 surface to red, reads it into a fixed buffer (four bytes a pixel:
// red, green, blue, alpha), fills the buffer with opaque green and writes it back; the surface's
// pixel then reads green. A buffer too short for the surface leaves the surface as it was.
TEST_F(BufferRunner, ASurfaceReadIntoABufferAndWrittenBackFromItKeepsItsPixels)
{
    CBytecode step;
    Real(Real(step, 2), 2).Call("surface_create", 2).PopVar(kGlobal, "s", V);
    step.PushVar(kGlobal, "s").Call("surface_set_target", 1).Popz(V);
    Real(step, 0x0000FF).Call("draw_clear", 1).Popz(V); // red (blue, green, red from the top byte)
    step.Call("surface_reset_target", 0).Popz(V);
    // buffer_create(16, buffer_fixed, 1) and buffer_get_surface(buffer, surface, 0)
    Real(Real(Real(step, 1), 0), 16).Call("buffer_create", 3).PopVar(kGlobal, "b", V);
    Real(step, 0).PushVar(kGlobal, "s").PushVar(kGlobal, "b").Call("buffer_get_surface", 3).Popz(V);
    for (int offset : {0, 1, 2, 3, 12, 15})
        ShowLabelled(step, "byte " + std::to_string(offset), [offset](CBytecode& b) {
            Real(Real(b, 1), offset).PushVar(kGlobal, "b").Call("buffer_peek", 3); // buffer_u8
        });
    // buffer_fill(buffer, 0, buffer_u32, opaque green, 16) and buffer_set_surface(buffer, surface, 0)
    Real(Real(Real(Real(step, 16), 0xFF00FF00u), 5), 0).PushVar(kGlobal, "b").Call("buffer_fill", 5).Popz(V);
    Real(step, 0).PushVar(kGlobal, "s").PushVar(kGlobal, "b").Call("buffer_set_surface", 3).Popz(V);
    ShowLabelled(step, "pixel",
                 [](CBytecode& b) { Real(Real(b, 1), 1).PushVar(kGlobal, "s").Call("surface_getpixel", 3); });
    // A 12-byte buffer holds three of the four pixels: nothing is written.
    Real(Real(Real(step, 1), 0), 12).Call("buffer_create", 3).PopVar(kGlobal, "short", V);
    Real(step, 0).PushVar(kGlobal, "s").PushVar(kGlobal, "short").Call("buffer_set_surface", 3).Popz(V);
    ShowLabelled(step, "after short",
                 [](CBytecode& b) { Real(Real(b, 0), 0).PushVar(kGlobal, "s").Call("surface_getpixel", 3); });
    step.Call("game_end", 0).Popz(V);
    BytecodeGame game = BytecodeGame_OneInstance("obj_pixels", {{3, 0, 1}}, {{"obj_pixels_step", step, 4, 0, 0}});
    game.windowWidth = 64;
    game.windowHeight = 48;
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/pixels.win");

    ASSERT_EQ(Run(file), 0) << Out().substr(0, 3000) << Err().substr(0, 3000);
    const std::string out = Out();
    for (const char* line : {"OUT:byte 0 [255]", "OUT:byte 1 [0]", "OUT:byte 2 [0]", "OUT:byte 3 [255]",
                             "OUT:byte 12 [255]", "OUT:byte 15 [255]", "OUT:pixel [65280]", "OUT:after short [65280]"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 3000) << Err().substr(0, 3000);
}

} // namespace
