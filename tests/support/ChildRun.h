#pragma once
// Helpers for tests that run the runner in a child process: the runner executable's path, a
// fixture with a scratch folder and Runner_Main in a forked child whose output is kept in files.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Resident sizes say little under AddressSanitizer, whose quarantine keeps freed blocks mapped.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// The whole file as text ("" when it cannot be read).
std::string ReadTextFile(const std::string& path);

// Writes the bytes as the whole file and gives its path back.
std::string WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

// build/runner, the executable beside the tests folder ("" when this process's path is unknown).
std::string RunnerExecutablePath();

struct ChildRunnerRun
{
    int exitCode = -1; // -1: the child did not exit normally
    std::string err, log, out;
};

// Runner_Main owns the process, so it runs in a forked child with `args` (after the program name)
// on the offscreen video driver; standard output and error go to folder/out.txt and
// folder/err.txt, which come back with folder/log.txt (the usual -debugoutput file). `prepare`
// runs in the child first (hooks, fillers, statics, environment).
ChildRunnerRun RunRunnerMainInChild(const std::string& folder, std::vector<std::string> args,
                                    const std::function<void()>& prepare = {});

// For a child's `prepare`: the engine's clock moves only while the child's main thread waits, by
// as much as it waits (and a microsecond a reading, so that a spin to a target ends). Every frame
// of a paced run then lasts exactly its frame time however busy the machine, and what the game
// measures between frames (gesture speeds and times) is the same on every run. Other threads'
// waits are real ones and leave the clock alone.
void UseFramePacedClock();

// The same with `-game file -debugoutput folder/log.txt`.
ChildRunnerRun RunRunnerInChild(const std::string& folder, const std::string& file,
                                const std::function<void()>& prepare = {});

// A fixture with a fresh folder under /tmp for each case (m_folder), removed with what it holds
// afterwards. A deriving SetUp calls this one first and stops on HasFatalFailure().
class ScratchFolderTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_folder;
};
