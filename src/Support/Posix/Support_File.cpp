/*
 * Treats paths first as plain text and then against the POSIX file system. Path_Normalise
 * underlies the full-path, current-directory and whitelist functions, which is why Path_IsUnder
 * can compare plain bytes. Searches and attribute queries split a mask into folder and pattern,
 * read the folder through MatchingNames and turn stat results into attribute bits. Name comparison
 * and wildcard matching share one pair of helpers that decode UTF-8 and fold case. Shared state is
 * the two whitelist heads, the sandbox flag and the cached temp folder.
 */
#include "Support/Posix/Support_File.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "Platform/MemoryManager.h"

bool g_FileSandboxOff = false;
FileWhitelistEntry* g_ReadWhitelist = nullptr;
FileWhitelistEntry* g_SaveWhitelist = nullptr;

namespace {

// Means something only once s_tempDirectoryDone is true; File_GetTempDirectory runs the lookup
// first when it is not.
std::string s_tempDirectory;
bool s_tempDirectoryDone = false;

// Deeper folder trees than this are not deleted (each level holds an open folder).
constexpr int kMaxDeleteDepth = 512;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// One code point from UTF-8 text at `i`, advancing `i`. A byte that starts no valid sequence
// stands for itself (mapped into the low surrogate range so it never equals a real character).
char32_t DecodeChar(std::string_view text, size_t& i)
{
    // The caller must keep `i` inside the text. Every way out moves `i` by at least one byte,
    // which is what ends the callers' loops on malformed input.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    int extra = 0;
    char32_t value = 0;
    // The top bits of the lead byte give the number of bytes to follow, the low bits begin the
    // value. For C3 A9, C3 gives extra = 1 and value 3; A9 adds 0x29, so 3 << 6 | 0x29 = 0xE9 and
    // `i` moves by 2.
    if ((byte & 0xE0) == 0xC0) {
        extra = 1;
        value = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        extra = 2;
        value = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        extra = 3;
        value = byte & 0x07;
    } else {
        ++i;
        return 0xDC00 + byte;
    }
    // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
    // is caught before anything behind it is read.
    if (i + extra >= text.size()) {
        ++i;
        return 0xDC00 + byte;
    }
    for (int k = 1; k <= extra; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        // This byte may itself start a character, so only the lead byte is used up and the rest is
        // decoded afresh.
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xDC00 + byte;
        }
        value = (value << 6) | (next & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return value;
}

// Lower case of one code point, through a UTF-8 character-type locale of our own (the
// process locale is left alone); ASCII only when that locale is missing.
char32_t FoldCase(char32_t c)
{
    // Created on the first call and kept for the life of the process. A null result is kept as
    // well, so a missing locale is not looked for again.
    static const locale_t s_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // The values DecodeChar gives to stray bytes must come through unchanged, so that different
    // stray bytes stay different.
    if (s_locale == static_cast<locale_t>(nullptr) || (c >= 0xDC00 && c <= 0xDCFF))
        return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), s_locale));
}

std::u32string FoldedCodePoints(std::string_view text)
{
    std::u32string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        result.push_back(FoldCase(DecodeChar(text, i)));
    return result;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Name and mode alone decide the bits: a folder ".git" with mode 0755 gives 2 + 16 = 18, a regular
// file "a" with mode 0444 gives 1 + 32 = 33.
int AttributesOf(std::string_view name, const struct stat& st)
{
    int attributes = 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTR_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attributes |= FILE_ATTR_HIDDEN;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        attributes |= FILE_ATTR_ARCHIVE;
    return attributes & FILE_ATTR_MASK;
}

// The entry's status, following a symbolic link, or the link's own when it leads nowhere.
bool StatEntry(int folder, const char* name, struct stat& st)
{
    // The second call lets a dangling link still count as an entry, with a mode that is neither
    // folder nor regular file.
    return fstatat(folder, name, &st, 0) == 0 || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Splits a mask into its folder ("." when it has none) and its last component.
void SplitMask(std::string_view mask, std::string& folder, std::string& pattern)
{
    size_t slash = mask.find_last_of("/\\");
    if (slash == std::string_view::npos) {
        folder = ".";
        pattern.assign(mask);
    } else {
        // "/b*" splits into "/" and "b*": the first separator has to stay, or the folder name
        // would be empty and could not be opened. "a/" splits into "a" and an empty pattern.
        folder.assign(mask.substr(0, slash == 0 ? 1 : slash));
        pattern.assign(mask.substr(slash + 1));
    }
}

// The names of `folder` that match `pattern`, in byte order, without "." and "..".
std::vector<std::string> MatchingNames(const std::string& folder, std::string_view pattern)
{
    std::vector<std::string> names;
    // A mask that ends in a separator has an empty pattern and matches nothing. A folder that
    // cannot be opened looks the same to the caller as one without matches.
    if (pattern.empty())
        return names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (File_IsDotEntry(entry->d_name))
            continue;
        if (File_MatchMask(entry->d_name, pattern))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the list of File_FindFirst and the entry picked by
    // File_GetAttributes repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes everything inside the open folder `folder` (which this call closes).
bool DeleteContents(int folder, int depth)
{
    // On success the stream owns the descriptor and closedir closes it; only after a failure does
    // it have to be closed by hand.
    DIR* dir = fdopendir(folder);
    if (dir == nullptr) {
        close(folder);
        return false;
    }
    bool ok = true;
    const int fd = dirfd(dir);
    while (ok) {
        // readdir returns null both at the end and on an error, and errno tells them apart only if
        // it was zero before. The calls further down may set it, so it is cleared on every round.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        if (File_IsDotEntry(entry->d_name))
            continue;
        struct stat st
        {
        };
        // Without following links, a link to a folder is reported as a link. It then goes to the
        // plain unlink below, and the recursion does not enter its target.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = errno == ENOENT; // gone meanwhile: nothing to delete
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: should the folder have been swapped for a link meanwhile, stop.
            int sub = depth < kMaxDeleteDepth
                          ? openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : -1;
            // The subfolder must be empty before AT_REMOVEDIR can take it away, and the nested
            // call has closed `sub` by then. At the depth limit `sub` is -1, which ends the whole
            // deletion with false; what is already gone stays gone.
            ok = sub >= 0 && DeleteContents(sub, depth + 1) && unlinkat(fd, entry->d_name, AT_REMOVEDIR) == 0;
        } else {
            // Files and symbolic links alike: the entry goes, a link's target stays.
            ok = unlinkat(fd, entry->d_name, 0) == 0;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

// ---- path text -----------------------------------------------------------------------------

std::string Path_Normalise(std::string_view path)
{
    if (path.empty())
        return {};
    const bool absolute = IsSeparator(path.front());
    const bool trailing = IsSeparator(path.back());
    // Views into `path`, used as a stack from which ".." pops the last name. "a\b/../c/" goes from
    // a, b to a and then to a, c, and comes out as "a/c/".
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // A ".." that was kept must not be popped by the next one, so "../.." stays as it is.
            // Above the root there is nothing to keep, so "/../x" becomes "/x".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    result.reserve(path.size() + 1);
    if (absolute)
        result.push_back('/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result.push_back('/');
        result.append(parts[i]);
    }
    // Nothing is left of "/" or "a/../". Returning here keeps a root path from getting a second
    // '/' and gives a relative one a name that can be opened.
    if (parts.empty())
        return absolute ? result : std::string(".");
    if (trailing)
        result.push_back('/');
    return result;
}

std::string File_CurrentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return Path_Normalise(buffer.data());
        // Only ERANGE means that the buffer was too small. The size doubles from 4096, and 2 MiB
        // is the last size tried, because growth stops once the buffer exceeds 1 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string Path_MakeFull(std::string_view name)
{
    // Such a name is complete, so the current directory is not read. With "/games" as the current
    // directory, "../x" becomes "/games/../x" and then "/x".
    if (!name.empty() && IsSeparator(name.front()))
        return Path_Normalise(name);
    std::string full = File_CurrentDirectory();
    full.push_back('/');
    full.append(name);
    return Path_Normalise(full);
}

bool Path_IsUnder(std::string_view path, std::string_view folder, std::string_view* rest)
{
    if (folder.empty())
        return false;
    // Path_Normalise keeps a final separator, so the folder may arrive as "/games/a/"; untrimmed,
    // it would not match "/games/a". A lone "/" is kept and handled apart, since it already is its
    // own separator.
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder == "/") {
        if (path.empty() || path.front() != '/')
            return false;
        if (rest != nullptr)
            *rest = path.substr(1);
        return true;
    }
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // Equal lengths must be settled before path[folder.size()] is read. `rest` is written on
    // success only.
    if (path.size() == folder.size()) {
        if (rest != nullptr)
            *rest = {};
        return true;
    }
    if (path[folder.size()] != '/')
        return false;
    if (rest != nullptr)
        *rest = path.substr(folder.size() + 1);
    return true;
}

// The length comes from the view, so `text` need not end in a zero. A failed allocation gives
// null, which the functions built on this one pass on to their callers.
char* File_CopyText(std::string_view text)
{
    auto* copy = static_cast<char*>(MM_ALLOC(text.size() + 1, false));
    if (copy == nullptr)
        return nullptr;
    // An empty view may carry a null pointer, as the one from Path_GetExtension does, and memcpy
    // must not get null even for zero bytes.
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// "a/b.txt" gives "a/" or "a", and "/b.txt" gives "/" or "". A null path is taken as empty text.
char* Path_GetDirectory(const char* path, bool keepSeparator)
{
    std::string_view text = path != nullptr ? path : "";
    size_t slash = text.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return File_CopyText("");
    return File_CopyText(text.substr(0, keepSeparator ? slash + 1 : slash));
}

char* Path_GetFileName(const char* path)
{
    std::string_view text = path != nullptr ? path : "";
    size_t slash = text.find_last_of("/\\");
    return File_CopyText(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

char* Path_GetExtension(const char* name)
{
    std::string_view text = name != nullptr ? name : "";
    size_t dot = text.find_last_of('.');
    return File_CopyText(dot == std::string_view::npos ? std::string_view() : text.substr(dot));
}

char* Path_GetDrive(const char* path)
{
    std::string_view text = path != nullptr ? path : "";
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return File_CopyText(text.substr(0, 2));
    return File_CopyText("");
}

void Path_StripTrailingBackslash(char* path)
{
    if (path == nullptr)
        return;
    size_t length = std::strlen(path);
    if (length > 0 && IsSeparator(path[length - 1]))
        path[length - 1] = '\0';
}

bool File_IsDotEntry(const char* name)
{
    return name != nullptr && name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool File_NamesEqualIgnoringCase(std::string_view a, std::string_view b)
{
    // Each text has its own index, because a letter may take a different number of bytes in its
    // other case. Both must end together, so "ab" does not equal "abc".
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldCase(DecodeChar(a, i)) != FoldCase(DecodeChar(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

bool File_MatchMask(std::string_view name, std::string_view mask)
{
    // Without this shortcut "*.*" would ask for a dot and miss a name such as "readme".
    if (mask == "*" || mask == "*.*")
        return true;
    const std::u32string text = FoldedCodePoints(name);
    const std::u32string pattern = FoldedCodePoints(mask);
    // Greedy match with one backtrack point: the last '*' seen.
    size_t t = 0;
    size_t p = 0;
    size_t starP = std::u32string::npos;
    size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::u32string::npos) {
            // The last star takes in one more character and matching resumes right behind it. For
            // "abac" against "*ac", 'a' fits but 'b' is not 'c', so starT moves to 1 and then to
            // 2, where "ac" fits.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // With the text used up, leftover stars stand for nothing: "a" matches "a*" but not "a?".
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::string File_FindIgnoringCase(std::string_view folder, std::string_view rest)
{
    std::string current(folder);
    if (current.empty() || current.back() != '/')
        return {};
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        const bool last = end >= rest.size() - 1;
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Going up could lead out of `folder`, so the whole lookup fails.
        if (part == "..")
            return {};
        struct stat st
        {
        };
        std::string exact = current + std::string(part);
        // A wildcard mask in the last place is kept as it is: its folder is what is found.
        if ((last && HasWildcard(part)) || lstat(exact.c_str(), &st) == 0) {
            current = std::move(exact);
        } else {
            DIR* dir = opendir(current.c_str());
            if (dir == nullptr)
                return {};
            std::string best;
            bool found = false;
            while (dirent* entry = readdir(dir)) {
                if (File_IsDotEntry(entry->d_name) || !File_NamesEqualIgnoringCase(entry->d_name, part))
                    continue;
                // Several entries may differ only in case. Taking the lowest in byte order makes
                // the result independent of the reading order: of "Data" and "DATA" it is "DATA".
                if (!found || best > entry->d_name)
                    best = entry->d_name;
                found = true;
            }
            closedir(dir);
            if (!found)
                return {};
            current += best;
        }
        if (end < rest.size())
            current.push_back('/');
    }
    return current;
}

// ---- files and folders ---------------------------------------------------------------------

bool File_Exists(const char* path)
{
    struct stat st
    {
    };
    if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0)
        return false;
    // Pipes and sockets pass this test as well as regular files.
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

bool File_DirectoryExists(const char* path)
{
    struct stat st
    {
    };
    return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int File_GetAttributes(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    std::string folder;
    std::string pattern;
    SplitMask(path, folder, pattern);
    // The first match in byte order replaces the mask, so that AttributesOf sees a real entry name
    // and its leading dot.
    if (HasWildcard(pattern)) {
        std::vector<std::string> names = MatchingNames(folder, pattern);
        if (names.empty())
            return 0;
        pattern = names.front();
    }
    struct stat st
    {
    };
    std::string full = HasWildcard(path) ? folder + "/" + pattern : std::string(path);
    if (!StatEntry(AT_FDCWD, full.c_str(), st))
        return 0;
    if (pattern.empty()) { // "folder/": the folder's own name decides hiding
        std::string trimmed = full;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        size_t slash = trimmed.find_last_of('/');
        pattern = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    }
    return AttributesOf(pattern, st);
}

int File_FindFirst(std::vector<std::string>& list, const char* firstMask, const char* secondMask, int filter)
{
    // Starts with what the list already holds, so a name is added once across earlier calls and
    // both masks. Names carry no folder here, so equal names from two folders count as one.
    std::unordered_set<std::string> seen(list.begin(), list.end());
    bool secondMatched = false;
    const char* masks[2] = {firstMask, secondMask};
    for (int m = 0; m < 2; ++m) {
        if (masks[m] == nullptr || masks[m][0] == '\0')
            continue;
        std::string folder;
        std::string pattern;
        SplitMask(masks[m], folder, pattern);
        std::vector<std::string> names = MatchingNames(folder, pattern);
        // Set before the filter is applied: the return value reports a match even if the filter
        // then leaves out all the names.
        if (m == 1)
            secondMatched = !names.empty();
        if (names.empty())
            continue;
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (std::string& name : names) {
            struct stat st
            {
            };
            if (!StatEntry(fd, name.c_str(), st))
                continue;
            const int attributes = AttributesOf(name, st);
            // With filter 0 folders are left out and the rest is taken; 16 takes both; 2 takes
            // hidden entries other than folders; 18 takes those and the folders.
            bool take;
            if (S_ISDIR(st.st_mode))
                take = (filter & FILE_ATTR_DIRECTORY) != 0;
            else
                take = (filter & ~FILE_ATTR_DIRECTORY) == 0 || (filter & attributes) != 0;
            if (take && seen.insert(name).second)
                list.push_back(std::move(name));
        }
        close(fd);
    }
    return secondMatched ? 1 : -1;
}

bool File_CreateDirectory(const char* path) { return path != nullptr && path[0] != '\0' && mkdir(path, 0777) == 0; }

bool File_CreateDirectoryTree(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    std::string target(path);
    std::replace(target.begin(), target.end(), '\\', '/');
    if (target.size() > 1 && target.back() == '/')
        target.pop_back();
    // Walk up to the nearest folder that exists, then make the missing ones on the way down.
    std::vector<size_t> missing;
    std::string current = target;
    // Stores prefix lengths. For "/a/b/c" with only "/a" present, `missing` gets 6 and 4, and the
    // reversed walk makes "/a/b" before "/a/b/c".
    while (!File_DirectoryExists(current.c_str())) {
        size_t slash = current.find_last_of('/');
        // Cutting "/" gives "/" again, so without the second test the loop would not end if the
        // root could not be examined.
        if (slash == std::string::npos || current == "/")
            return false;
        missing.push_back(current.size());
        current.resize(slash == 0 ? 1 : slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::string folder = target.substr(0, *it);
        // Somebody else making it meanwhile is as good as making it.
        if (mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && File_DirectoryExists(folder.c_str())))
            return false;
    }
    return true;
}

bool File_DeleteDirectoryTree(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    std::string target(path);
    // A final separator would make the system follow a link in the last place.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (target == "/")
        return false;
    int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // DeleteContents closes `fd` whether it succeeds or not, so it must not be used again here.
    if (!DeleteContents(fd, 0))
        return false;
    return rmdir(target.c_str()) == 0;
}

bool Directory_CreateForFile(const char* filePath)
{
    if (filePath == nullptr)
        return false;
    std::string_view text = filePath;
    size_t slash = text.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return true;
    std::string folder(text.substr(0, slash == 0 ? 1 : slash));
    return File_CreateDirectoryTree(folder.c_str());
}

char* File_GetWorkingDirectory() { return File_CopyText(File_CurrentDirectory()); }

void File_InitTempDirectory()
{
    s_tempDirectory = "/tmp";
    // An empty variable counts as unset. The value is stored as it stands, without a check that
    // the folder exists.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            s_tempDirectory = value;
            break;
        }
    }
    s_tempDirectoryDone = true;
}

char* File_GetTempDirectory()
{
    if (!s_tempDirectoryDone)
        File_InitTempDirectory();
    return File_CopyText(s_tempDirectory);
}

char* Env_GetVariableUTF8(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    const char* value = std::getenv(name);
    // A variable that is set but empty gives "", which keeps it apart from the null for one that
    // is not set.
    return value != nullptr ? File_CopyText(value) : nullptr;
}

// ---- whitelists ----------------------------------------------------------------------------

const char* FileWhitelist_Add(FileWhitelistEntry** list, const char* path, bool folder)
{
    if (list == nullptr || path == nullptr || path[0] == '\0')
        return nullptr;
    auto* entry = static_cast<FileWhitelistEntry*>(MM_ALLOC(sizeof(FileWhitelistEntry), true));
    if (entry == nullptr)
        return nullptr;
    entry->path = File_CopyText(Path_Normalise(path));
    if (entry->path == nullptr) {
        MM_FREE(entry);
        return nullptr;
    }
    entry->folder = folder;
    // Linked in only after both allocations worked, so the list never holds a half-built entry.
    // The text returned belongs to the entry and goes away with FileWhitelist_Clear.
    entry->next = *list;
    *list = entry;
    return entry->path;
}

// Scans from the newest entry to the first hit, so a path added twice changes no answer. The path
// asked for is normalised just as FileWhitelist_Add did with the stored one.
static bool WhitelistMatches(const FileWhitelistEntry* list, const char* path, bool foldersOnly)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    const std::string normal = Path_Normalise(path);
    for (const FileWhitelistEntry* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->folder) {
            if (Path_IsUnder(normal, entry->path))
                return true;
        } else if (!foldersOnly && File_NamesEqualIgnoringCase(normal, entry->path)) {
            return true;
        }
    }
    return false;
}

bool FileWhitelist_Contains(const FileWhitelistEntry* list, const char* path)
{
    return WhitelistMatches(list, path, false);
}

bool FileWhitelist_ContainsFolder(const FileWhitelistEntry* list, const char* path)
{
    return WhitelistMatches(list, path, true);
}

void FileWhitelist_Clear(FileWhitelistEntry** list)
{
    if (list == nullptr)
        return;
    // The head moves on before the entry is freed, so `*list` does not point at released memory
    // and ends as null, ready for new entries.
    while (FileWhitelistEntry* entry = *list) {
        *list = entry->next;
        MM_FREE(entry->path);
        MM_FREE(entry);
    }
}

// ---- hooks of the game shell ---------------------------------------------------------------

void File_OnDataFileRecognised() {}

void File_OnOptionsApplied() {}

void File_OnShutdown()
{
    FileWhitelist_Clear(&g_ReadWhitelist);
    FileWhitelist_Clear(&g_SaveWhitelist);
}
