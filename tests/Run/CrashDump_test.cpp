/*
 * Checks the crash handler by letting child processes crash and reading the reports they leave
 * behind. CrashInChild forks, installs the handler for a folder and runs the crash; the parent
 * then examines the wait status and the .dmp file. Installing, uninstalling and the path and
 * identifier helpers are tested directly in the test process, so a handler installed there must
 * also be removed there.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Run/Run_CrashDump.h"

namespace {

class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a literal.
        char pattern[] = "/tmp/crashdump-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr)
            m_path = made;
    }
    ~TempFolder()
    {
        // The path stays empty when no folder could be made, and then there is nothing to remove.
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Returns bare file names, without the folder, in whatever order the system lists them. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> DumpFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `crash` in a child with the handler installed for `folder`; returns the wait status.
int CrashInChild(const std::string& folder, bool full, void (*crash)())
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The notice on standard output is not wanted in the test's log.
        if (FILE* null = std::freopen("/dev/null", "w", stdout))
            (void)null;
        // Codes 42 (install refused) and 43 (the crash returned) differ from the 1 that the
        // handler gives. _exit leaves at once, without running the exit handlers inherited from
        // the test program.
        if (!CrashDump_Install(folder.c_str(), full))
            _exit(42);
        crash();
        _exit(43);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(CrashDump, SignalInAChildWritesAReportAndExitsWithOne)
{
    struct Case
    {
        const char* name;
        void (*crash)();
        const char* signalLine;
        bool full;
    };
    const Case cases[] = {
        {"segv", [] { raise(SIGSEGV); }, "Signal: 11 (SIGSEGV)", false},
        {"abort", [] { abort(); }, "Signal: 6 (SIGABRT)", false},
        {"fpe, full", [] { raise(SIGFPE); }, "Signal: 8 (SIGFPE)", true},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        ASSERT_FALSE(temp.Path().empty());
        // A folder that does not exist yet is made.
        const std::string folder = temp.Path() + "/dumps/nested";
        const int status = CrashInChild(folder, c.full, c.crash);
        // The handler must end the process by exiting. Had the signal killed it, WIFEXITED would
        // be false and WTERMSIG would name the signal.
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;

        const std::vector<std::string> files = DumpFiles(folder);
        ASSERT_EQ(files.size(), 1u) << c.name;
        // The file name is a random (version 4) UUID: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                          "[0-9a-f]{12}\\.dmp")))
            << files[0];
        const std::string report = ReadFile(folder + "/" + files[0]);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // report's first words.
        EXPECT_EQ(report.rfind("Crash report\nException happened code=", 0), 0u) << report;
        EXPECT_NE(report.find(c.signalLine), std::string::npos) << report;
        const size_t backtrace = report.find("\nBacktrace:\n");
        ASSERT_NE(backtrace, std::string::npos) << report;
        // The header with its line breaks is 12 characters, so at least 9 more must follow it.
        EXPECT_GT(report.size(), backtrace + 20) << "frames follow the header";
        EXPECT_EQ(report.find("Memory map:") != std::string::npos, c.full) << c.name;
    }
}

TEST(CrashDump, UnusableFolderIsRefused)
{
    TempFolder temp;
    // A plain file stands where a parent folder is needed, so the folder cannot be made whatever
    // rights the user has.
    const std::string file = temp.Path() + "/plain";
    std::ofstream(file) << "x";
    EXPECT_FALSE(CrashDump_Install((file + "/under-a-file").c_str(), false));
    EXPECT_FALSE(CrashDump_IsInstalled());
}

TEST(CrashDump, InstallAndUninstallRestoreTheHandlers)
{
    TempFolder temp;
    struct sigaction before
    {
    };
    // A null new action only reads the current one, so the handler is not changed here.
    sigaction(SIGSEGV, nullptr, &before);
    ASSERT_TRUE(CrashDump_Install(temp.Path().c_str(), false));
    EXPECT_TRUE(CrashDump_IsInstalled());
    EXPECT_EQ(std::string(CrashDump_GetFolder()), temp.Path() + "/");
    CrashDump_Uninstall();
    struct sigaction after
    {
    };
    sigaction(SIGSEGV, nullptr, &after);
    // The handler address is compared, to show that the previous one is back.
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_STREQ(CrashDump_GetFolder(), "");
}

TEST(CrashDump, PathAndUuid)
{
    const char* uuid = "01234567-89ab-4cde-8f01-23456789abcd";
    struct Case
    {
        const char* folder;
        const char* expected;
    };
    // A separator is added only when the folder does not already end in a slash or backslash.
    const Case cases[] = {
        {"/tmp/d", "/tmp/d/01234567-89ab-4cde-8f01-23456789abcd.dmp"},
        {"/tmp/d/", "/tmp/d/01234567-89ab-4cde-8f01-23456789abcd.dmp"},
        {"C:\\dumps\\", "C:\\dumps\\01234567-89ab-4cde-8f01-23456789abcd.dmp"},
    };
    char out[128];
    for (const Case& c : cases) {
        ASSERT_TRUE(CrashDump_MakePath(c.folder, uuid, out, sizeof out));
        EXPECT_STREQ(out, c.expected);
    }
    // The full path takes 47 characters and a closing zero. A short buffer is refused, not filled
    // with a cut name.
    EXPECT_FALSE(CrashDump_MakePath("/tmp/d", uuid, out, 20)) << "too long for the buffer";

    unsigned char bytes[16];
    // The bytes run from F0 to FF, which shows the two forced fields: byte 6 goes from f6 to 46
    // for the version, and byte 8 from f8 to b8 because its top two bits become 10.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(0xF0 + i);
    char text[37];
    CrashDump_FormatUuid(bytes, text);
    EXPECT_STREQ(text, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
}

} // namespace
