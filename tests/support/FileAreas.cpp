/*
 * Builds a temporary folder tree for one test, points the process and the engine's file settings
 * at it, and undoes both in the destructor. The current directory and the engine settings belong
 * to the whole process, so two of these objects must not overlap in time. Write, Read and Exists
 * work from the stored absolute root and so do not depend on the current directory.
 */
#include "support/FileAreas.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"

namespace {

void ResetEngineSettings()
{
    Platform_SetGameFile(nullptr);
    Platform_SetGameName(nullptr);
    Platform_SetSaveAreaRoot(nullptr);
    g_FileSandboxOff = false;
    g_ParentAppFolder = nullptr;
    FileWhitelist_Clear(&g_ReadWhitelist);
    FileWhitelist_Clear(&g_SaveWhitelist);
}

} // namespace

TestFileAreas::TestFileAreas()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty or relative TMPDIR gives way to /tmp.
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fileareas-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // Without symbolic links, so that it matches what the current directory reads back as.
    m_root = std::filesystem::canonical(buffer.data()).string();
    std::filesystem::create_directories(Work());
    std::filesystem::create_directories(Game());
    std::filesystem::create_directories(Saves());
    Write("game/data.win", "FORM");

    // With a null buffer getcwd allocates the result itself, hence the free below.
    char* previous = getcwd(nullptr, 0);
    m_previousDirectory = previous != nullptr ? previous : "/";
    std::free(previous);
    if (chdir(Work().c_str()) != 0)
        throw std::runtime_error("chdir failed");

    ResetEngineSettings();
    Platform_SetGameFile((Game() + "/data.win").c_str());
    Platform_SetGameName("Test Game");
    Platform_SetSaveAreaRoot(Saves().c_str());
}

TestFileAreas::~TestFileAreas()
{
    ResetEngineSettings();
    if (chdir(m_previousDirectory.c_str()) != 0) {
        // Nothing better to do: the test process ends soon.
    }
    // Errors go here instead of being thrown, since a destructor must not throw.
    std::error_code ignored;
    // Read-only folders made by a test get their permissions back first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so the permissions arrive in
        // time. Links are left out because the change would follow them to their target, perhaps
        // outside the root.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_root, ignored);
}

void TestFileAreas::Write(std::string_view relative, std::string_view bytes) const
{
    std::filesystem::path path = std::filesystem::path(m_root) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write test file");
}

std::string TestFileAreas::Read(std::string_view relative) const
{
    std::ifstream in(std::filesystem::path(m_root) / relative, std::ios::binary);
    if (!in)
        return "<missing>";
    // An empty file gives an empty string, which keeps it distinct from a missing one.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TestFileAreas::Exists(std::string_view relative) const
{
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(m_root) / relative, ignored));
}
