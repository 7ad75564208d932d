#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Run/Run_Wiring.h"

// The address sanitizer of this compiler follows every dynamic TLS block through __tls_get_addr
// and, for a block that starts 16 bytes into a page, takes the 16 bytes before it for a header
// giving the block's start and size. The GL driver's LLVM keeps its thread-locals in such a
// block, allocated by the sanitizer's own heap right after a 16-byte chunk header: the leak check
// at exit then scans a made-up range and crashes ("Tracer caught signal 11"), whenever the driver
// first touched that block on the main thread. Without the interception the blocks are still
// found: they are heap blocks reachable from each thread's TLS vector.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// The system's GL, windowing and audio libraries keep allocations until the process exits.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa\n"
           "leak:libEGL_mesa\n"
           "leak:libgallium\n"
           "leak:swrast_dri\n"
           "leak:libLLVM\n"
           "leak:libdbus\n"
           "leak:libSDL2\n";
}

// Mesa's software rasteriser is not instrumented: the thread sanitizer sees only half of the
// locking between the driver's threads and reports races inside the driver.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:libLLVM\n"
           "mutex:swrast_dri.so\n";
}

// Undefined behaviour fails the test run, with the stack of where it happened.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

std::string s_dataFolder;
pid_t s_dataFolderOwner = 0;

// At the program's exit (also one a death test's exit() ends), by the program that made it: a
// forked child that exits leaves its parent's folder alone.
void RemoveDataFolder()
{
    if (!s_dataFolder.empty() && getpid() == s_dataFolderOwner) {
        std::error_code ignored;
        std::filesystem::remove_all(s_dataFolder, ignored);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // No test plays through a real audio device; a test may still choose its own driver.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The user data folder (where save areas lie) is one of this program's own, and the runners
    // it starts inherit it: ctest runs many cases at once, each as a program of its own, and none
    // of them may meet another's files, or find what an earlier run left in the user's folder. A
    // case that needs another folder sets its own.
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/engine-test-data-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            s_dataFolder = pattern;
            s_dataFolderOwner = getpid();
            setenv("XDG_DATA_HOME", s_dataFolder.c_str(), 1);
            std::atexit(RemoveDataFolder);
        }
    }
    // The window operations map positions through the renderer, the room and the input, and
    // variable access and with blocks reach the instances, as the runner's start-up wires them;
    // other areas are wired by the tests that need them.
    Wiring_InstallWindowHost();
    Wiring_InstallInstanceAccess();
    Wiring_InstallSkeletons();
    Wiring_InstallSpriteInstances();
    Wiring_InstallDebugOverlay();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
