/*
 * Runs Runner_Main in a forked child and returns its exit code and output to the test, with
 * helpers for files, scratch folders and a repeatable clock. The child sends its streams to files
 * in the given folder, and the parent reads them back after waitpid, so the exit status and those
 * files carry the whole result. UseFramePacedClock has to run inside the child, from `prepare`,
 * before Runner_Main starts.
 */
#include "support/ChildRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Run/Run_Entry.h"
#include "Support/Support_Clock.h"

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string RunnerExecutablePath()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<size_t>(length));
    // Cuts the file name, then its folder: /b/tests/t becomes /b/tests, then /b, which gives
    // /b/runner.
    path.resize(path.rfind('/'));
    path.resize(path.rfind('/'));
    return path + "/runner";
}

void ScratchFolderTest::SetUp()
{
    char folder[] = "/tmp/runner-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
}

void ScratchFolderTest::TearDown()
{
    // Still empty when mkdtemp failed, as the assertion leaves SetUp before the assignment.
    if (!m_folder.empty())
        std::system(("rm -rf '" + m_folder + "'").c_str());
}

namespace {

class CFramePacedClock final : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return m_now.fetch_add(1) + 1; }
    void SleepMicroseconds(int64_t microseconds) override
    {
        if (std::this_thread::get_id() != m_main) {
            Clock_GetSystemSource()->SleepMicroseconds(microseconds);
            return;
        }
        m_now += microseconds;
        std::this_thread::yield();
    }

private:
    std::atomic<int64_t> m_now{1000000};
    // Taken at construction, so the thread that builds the clock is the one whose sleeps move it.
    std::thread::id m_main = std::this_thread::get_id();
};

} // namespace

void UseFramePacedClock()
{
    static CFramePacedClock* clock = new CFramePacedClock(); // lives as long as the child
    Clock_SetSource(clock);
}

ChildRunnerRun RunRunnerMainInChild(const std::string& folder, std::vector<std::string> args,
                                    const std::function<void()>& prepare)
{
    const std::string out = folder + "/out.txt", err = folder + "/err.txt";
    args.insert(args.begin(), "runner");
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr || std::freopen(err.c_str(), "w", stderr) == nullptr)
            _exit(99);
        // The final 0 keeps a driver already set in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (prepare)
            prepare();
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int code = Runner_Main(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the test process.
        _exit(code);
    }
    int status = 0;
    ChildRunnerRun run;
    // A failed fork or a child ended by a signal leaves exitCode at -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = ReadTextFile(out);
    run.err = ReadTextFile(err);
    run.log = ReadTextFile(folder + "/log.txt");
    return run;
}

ChildRunnerRun RunRunnerInChild(const std::string& folder, const std::string& file,
                                const std::function<void()>& prepare)
{
    return RunRunnerMainInChild(folder, {"-game", file, "-debugoutput", folder + "/log.txt"}, prepare);
}
