/*
 * Works out the executable path, the data file's folder and the save folder on first request and
 * keeps them in file-level strings. A setter stores its input and drops the cached folder that
 * depends on it, so the next getter call rebuilds that folder. The Win32_ getters hand out
 * pointers into those strings, so a caller must fetch the pointer again after a setter has run.
 */
#include "Support/Support_Platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Base/Console.h"
#include "Platform/Mutex.h"
#include "Support/Posix/Support_File.h"

char* g_ParentAppFolder = nullptr;

namespace {

CMutex s_platformMutex("PlatformMutex");

std::string s_gameFile;
std::string s_gameName;
std::string s_saveRoot; // override of the user's data folder; empty for the default
bool s_roaming = false;

// The flag is separate from the string because an empty path is also a finished answer.
bool s_executableDone = false;
std::string s_executablePath;
bool s_gameFolderDone = false;
std::string s_gameFolder;
std::string s_saveArea; // cached while not empty

// $XDG_DATA_HOME when it is an absolute path (the only kind the convention allows), else
// $HOME/.local/share, with the password database's home folder when HOME is not set.
std::string UserDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    std::string home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = env;
    } else {
        // sysconf gives -1 when the system names no limit, hence the fallback size.
        long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // A user without an entry gives result 0 with found still null, so both are tested. The
        // entry's texts lie in buffer, which is why the folder is copied into home before the
        // block ends.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return {};
    return home + "/.local/share";
}

} // namespace

std::string Platform_SanitiseFolderName(std::string_view name)
{
    std::string result;
    result.reserve(name.size());
    bool onlyDots = true;
    for (char c : name) {
        // Taken as unsigned, UTF-8 bytes from 0x80 up stay above the control range; as a negative
        // char they would count as below 0x20.
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            c = '_';
        // Tested after the replacement, so "./" becomes "._" and keeps its dot, while ".." goes on
        // to become "__".
        if (c != '.')
            onlyDots = false;
        result.push_back(c);
    }
    if (onlyDots) {
        for (char& c : result)
            c = '_';
    }
    constexpr size_t kNameMax = 255;
    if (result.size() > kNameMax) {
        // result[cut] is the first byte dropped. With 254 ASCII bytes and then a two-byte
        // character, result[255] is a continuation byte, so cut steps back to 254 and the whole
        // character goes.
        size_t cut = kNameMax;
        // Step back over UTF-8 continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
            --cut;
        result.resize(cut);
    }
    return result;
}

void Platform_SetGameFile(const char* path)
{
    CMutexLock lock(s_platformMutex);
    s_gameFile = (path != nullptr && path[0] != '\0') ? Path_MakeFull(path) : std::string();
    s_gameFolderDone = false;
    s_gameFolder.clear();
}

const std::string& Platform_GetGameFile() { return s_gameFile; }

void Platform_SetGameName(const char* name)
{
    CMutexLock lock(s_platformMutex);
    s_gameName = Platform_SanitiseFolderName(name != nullptr ? name : "");
    s_saveArea.clear();
}

void Platform_SetRoamingSaveArea(bool roaming)
{
    CMutexLock lock(s_platformMutex);
    s_roaming = roaming;
    s_saveArea.clear();
}

void Platform_SetSaveAreaRoot(const char* root)
{
    CMutexLock lock(s_platformMutex);
    s_saveRoot = (root != nullptr && root[0] != '\0') ? Path_MakeFull(root) : std::string();
    s_saveArea.clear();
}

const char* Win32_GetExecutablePath()
{
    CMutexLock lock(s_platformMutex);
    if (!s_executableDone) {
        // Set before the attempt, so a failed read is not repeated and the path stays empty.
        s_executableDone = true;
        std::vector<char> buffer(4096);
        for (;;) {
            // readlink adds no zero byte and cuts silently, so only a length below the buffer size
            // proves that the text is whole.
            ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (length < 0)
                break;
            if (static_cast<size_t>(length) < buffer.size()) {
                s_executablePath.assign(buffer.data(), static_cast<size_t>(length));
                break;
            }
            buffer.resize(buffer.size() * 2); // the link text may have been cut: read again
        }
    }
    return s_executablePath.c_str();
}

const char* Win32_GetGameFolder()
{
    CMutexLock lock(s_platformMutex);
    if (!s_gameFolderDone) {
        s_gameFolderDone = true;
        s_gameFolder.clear();
        size_t slash = s_gameFile.find_last_of('/');
        // The slash is kept: "/games/a/data.bin" gives "/games/a/". A path without a slash leaves
        // the folder empty.
        if (slash != std::string::npos)
            s_gameFolder = s_gameFile.substr(0, slash + 1);
    }
    return s_gameFolder.c_str();
}

const char* Win32_GetSaveAreaPath()
{
    CMutexLock lock(s_platformMutex);
    // An empty string serves as the "not worked out" mark, so a call without a game name or base
    // folder is tried again next time.
    if (s_saveArea.empty() && !s_gameName.empty()) {
        // The roaming choice names the same folder here: the user's data folder.
        (void)s_roaming;
        std::string base = s_saveRoot.empty() ? UserDataFolder() : s_saveRoot;
        if (!base.empty()) {
            base = Path_Normalise(base);
            if (base.back() != '/')
                base.push_back('/');
            s_saveArea = base + s_gameName + "/";
            g_VerboseConsole->Output("SavePrePend = %s\n", s_saveArea.c_str());
        }
    }
    return s_saveArea.c_str();
}
