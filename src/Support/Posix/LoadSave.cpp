/*
 * Turns names into paths and loads, writes, checks or deletes whole files at them. The two Resolve
 * functions decide where a name may lead, and an empty path is how they refuse; the functions that
 * load, save, check or delete by name then fail as if the file could not be had. Functions that
 * take a path use it as it stands, so mapping has to come first. The mapping depends on the
 * current directory, the whitelists and the sandbox flag at the time of the call.
 */
#include "Support/Posix/LoadSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"

namespace {

// A normalised relative name that stays inside the folder it is taken against.
bool StaysInside(std::string_view normal)
{
    if (normal.empty() || normal.front() == '/')
        return false;
    // Only a leading .. is looked for, so the name must have been through Path_Normalise. A name
    // such as ..data is an ordinary one and passes.
    return !(normal == ".." || normal.starts_with("../"));
}

std::string_view WithoutDot(std::string_view normal) { return normal == "." ? std::string_view() : normal; }

// The folder that a full path under either `a` or `b` is re-rooted from: the longer (more
// specific) of the two that holds it.
bool UnderEither(std::string_view full, std::string_view a, std::string_view b, std::string_view& rest)
{
    std::string_view restA;
    std::string_view restB;
    const bool inA = Path_IsUnder(full, a, &restA);
    const bool inB = Path_IsUnder(full, b, &restB);
    // The shorter remainder belongs to the longer prefix: for /games/demo/x.txt with a = /games/
    // and b = /games/demo/, the remainders are demo/x.txt and x.txt, so b wins. A tie goes to a.
    if (inA && (!inB || restA.size() <= restB.size())) {
        rest = restA;
        return true;
    }
    if (inB) {
        rest = restB;
        return true;
    }
    return false;
}

// The current directory as a re-rooting prefix; the root is none (it would hold every path).
std::string CurrentDirectoryPrefix()
{
    std::string cwd = File_CurrentDirectory();
    return cwd == "/" ? std::string() : cwd;
}

// The terminator needs room too, so a buffer of 260 holds at most 259 characters. An empty result,
// meaning a refused name, is copied and returns 0. size must not be 0.
int CopyOut(const std::string& result, char* out, size_t size, const char* name)
{
    if (result.size() >= size) {
        out[0] = '\0';
        g_DebugConsole->Output("Error! path too long for file operation with filename '%s'.\n", name);
        return -1;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

// Atomic so that threads writing at the same time get different temporary names.
std::atomic<unsigned> s_writeCounter{0};

bool WriteAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken.
        ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// The first branch that fits wins, so their order is the policy: the save area where possible,
// then the parent application's folder, and the path as it stands only when whitelisted or with
// the sandbox off. Without a save area only the last two can accept a name.
FileMapResult LoadSave_ResolveSaveArea(std::string& out, std::string_view name)
{
    out.clear();
    if (name.empty())
        return FileMapResult::Invalid;
    const std::string saveArea = Win32_GetSaveAreaPath();
    const std::string normal = Path_Normalise(name);
    const std::string full = Path_MakeFull(name);
    const bool whitelisted = FileWhitelist_Contains(g_SaveWhitelist, full.c_str());
    FileMapResult result = FileMapResult::Mapped;
    std::string_view rest;
    if (!saveArea.empty() && StaysInside(normal)) {
        // A name relative to the current directory: the same name inside the save area.
        out = saveArea;
        // No separator is added, so the area path must end in a slash.
        out += WithoutDot(normal);
        result = whitelisted ? FileMapResult::Redirected : FileMapResult::Mapped;
    } else if (!saveArea.empty() && Path_IsUnder(full, saveArea)) {
        out = full;
        result = whitelisted ? FileMapResult::Redirected : FileMapResult::Mapped;
    } else if (!saveArea.empty() &&
               UnderEither(full, Win32_GetGameFolder(),
                           (whitelisted || g_FileSandboxOff) ? std::string() : CurrentDirectoryPrefix(), rest)) {
        // Under the game's folder (the working directory of scripts) or the current directory:
        // the same place inside the save area. A path granted through the whitelist, or any
        // path while the sandbox is off, is re-rooted only from the game's folder, which is
        // never written.
        out = saveArea;
        // rest is read after the temporary prefix strings are gone, so it has to point into full.
        out += rest;
        result = whitelisted ? FileMapResult::Redirected : FileMapResult::Mapped;
    } else if (g_ParentAppFolder != nullptr && g_ParentAppFolder[0] != '\0' &&
               Path_IsUnder(full, Path_Normalise(g_ParentAppFolder))) {
        out = full;
        result = whitelisted ? FileMapResult::RedirectedParent : FileMapResult::Mapped;
    } else if (g_FileSandboxOff || whitelisted) {
        out = full;
    } else {
        g_DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
        return FileMapResult::Refused;
    }
    if (result == FileMapResult::Redirected)
        g_DebugConsole->Output("Warning! Save location - redirected to: '%s'\n", out.c_str());
    else if (result == FileMapResult::RedirectedParent)
        g_DebugConsole->Output("Warning! Save location - redirected to  parent app working dir: '%s'\n", out.c_str());
    return result;
}

FileMapResult LoadSave_ResolveProgramDir(std::string& out, std::string_view name)
{
    out.clear();
    const std::string gameFolder = Win32_GetGameFolder();
    const std::string normal = Path_Normalise(name);
    const std::string full = Path_MakeFull(name);
    std::string_view rest;
    if (StaysInside(normal) || normal.empty()) {
        // Relative names: against the current directory when that lies in the game's folder,
        // else inside the game's folder.
        const std::string cwd = File_CurrentDirectory();
        if (gameFolder.empty() || Path_IsUnder(cwd, gameFolder)) {
            out = full;
        } else {
            out = gameFolder;
            out += WithoutDot(normal);
        }
    } else if (!gameFolder.empty() && Path_IsUnder(full, gameFolder)) {
        out = full;
    } else if (g_FileSandboxOff || FileWhitelist_Contains(g_ReadWhitelist, full.c_str())) {
        // Tested before the re-rooting below, so a granted path under the current directory is
        // read where it is.
        out = full;
    } else if (!gameFolder.empty() && Path_IsUnder(full, CurrentDirectoryPrefix(), &rest)) {
        out = gameFolder;
        out += rest;
    } else {
        return FileMapResult::Refused;
    }
    // Data made on a case-insensitive system may name a file in other letter case.
    std::string_view inside;
    struct stat st
    {
    };
    // lstat counts a link as present even if its target is missing, so no search replaces it.
    // Without a match the exact path is kept and a later open fails.
    if (!gameFolder.empty() && Path_IsUnder(out, gameFolder, &inside) && !inside.empty() &&
        lstat(out.c_str(), &st) != 0 && errno == ENOENT) {
        std::string found = File_FindIgnoringCase(gameFolder, inside);
        if (!found.empty())
            out = std::move(found);
    }
    return FileMapResult::Mapped;
}

int LoadSave_MapToSaveArea(char* out, size_t size, const char* name)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    if (name == nullptr)
        return -1;
    std::string result;
    if (LoadSave_ResolveSaveArea(result, name) == FileMapResult::Invalid)
        return -1;
    return CopyOut(result, out, size, name);
}

int LoadSave_MapToProgramDir(char* out, size_t size, const char* name)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    if (name == nullptr)
        return -1;
    std::string result;
    LoadSave_ResolveProgramDir(result, name);
    return CopyOut(result, out, size, name);
}

// The size from fstat is the upper limit: bytes added to the file meanwhile are not read. outSize
// is left alone on failure.
uint8_t* LoadSave_LoadWholeFile(const char* path, size_t* outSize)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    // open with O_RDONLY succeeds on a folder, so folders are turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0) {
        close(fd);
        return nullptr;
    }
    const auto size = static_cast<size_t>(st.st_size);
    auto* data = static_cast<uint8_t*>(MM_ALLOC(size + 1, false));
    if (data == nullptr) {
        close(fd);
        return nullptr;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            MM_FREE(data);
            close(fd);
            return nullptr;
        }
        if (got == 0)
            break; // the file became shorter meanwhile
        done += static_cast<size_t>(got);
    }
    close(fd);
    data[done] = 0;
    if (outSize != nullptr)
        *outSize = done;
    return data;
}

// A refused name and a missing file both give null, which lets LoadSave_FOpen go on to the save
// area.
uint8_t* LoadSave_LoadFromProgramDir(const char* name, size_t* outSize)
{
    if (name == nullptr)
        return nullptr;
    std::string path;
    LoadSave_ResolveProgramDir(path, name);
    return path.empty() ? nullptr : LoadSave_LoadWholeFile(path.c_str(), outSize);
}

uint8_t* LoadSave_LoadFromSaveArea(const char* name, size_t* outSize)
{
    if (name == nullptr)
        return nullptr;
    std::string path;
    LoadSave_ResolveSaveArea(path, name);
    return path.empty() ? nullptr : LoadSave_LoadWholeFile(path.c_str(), outSize);
}

// The temporary file lies beside the target because rename works only within one file system. For
// path a.sav, process 120 and counter 3 it is a.sav.~120-3.
bool LoadSave_WriteWholeFile(const char* path, const void* bytes, size_t length)
{
    if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length > 0))
        return false;
    if (!Directory_CreateForFile(path))
        return false;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = std::string(path) + ".~" + std::to_string(getpid()) + "-" + std::to_string(s_writeCounter++);
        // O_EXCL refuses an existing name, so another writer's file is not overwritten; the next
        // attempt takes a new counter value. Any other error ends the attempts.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, static_cast<const uint8_t*>(bytes), length);
    // close stands first so that the descriptor is released even after a failed write. Its own
    // error counts, because some file systems report a write error only then.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

bool LoadSave_SaveToSaveArea(const char* name, const void* bytes, size_t length)
{
    if (name == nullptr)
        return false;
    std::string path;
    LoadSave_ResolveSaveArea(path, name);
    return !path.empty() && LoadSave_WriteWholeFile(path.c_str(), bytes, length);
}

// With a save area set, a relative name that exists only in the game's folder is not deleted: it
// maps to the save area, unlink finds nothing there and the result is false.
bool LoadSave_DeleteFile(const char* name)
{
    if (name == nullptr)
        return false;
    std::string path;
    LoadSave_ResolveSaveArea(path, name);
    return !path.empty() && unlink(path.c_str()) == 0;
}

// Opening is the test, so a file the process may not read counts as absent. The name-based checks
// below rely on the empty path of a refused mapping giving false.
bool LoadSave_FileExists(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return file;
}

// Even this query can print a refusal or redirect message, as the save-area mapping reports them.
bool LoadSave_ExistsInSaveArea(const char* name)
{
    if (name == nullptr)
        return false;
    std::string path;
    LoadSave_ResolveSaveArea(path, name);
    return LoadSave_FileExists(path.c_str());
}

bool LoadSave_BundleFileExists(const char* name)
{
    if (name == nullptr)
        return false;
    std::string path;
    LoadSave_ResolveProgramDir(path, name);
    return LoadSave_FileExists(path.c_str());
}

// The path is not mapped, and the stream is closed with fclose, not LoadSave_FClose.
FILE* LoadSave_WFOpen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || path[0] == '\0')
        return nullptr;
    return std::fopen(path, mode);
}
