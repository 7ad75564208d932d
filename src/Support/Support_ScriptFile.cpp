#include "Support/Support_ScriptFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"

namespace {

// Creates every folder on the way to `path`'s last '/' (nothing without one).
bool CreateFoldersFor(const char* path)
{
    std::string folder(path);
    const size_t cut = folder.find_last_of('/');
    if (cut == std::string::npos || cut == 0)
        return true;
    folder.resize(cut);
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i != folder.size() && folder[i] != '/')
            continue;
        const std::string step = folder.substr(0, i);
        if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

char* ScriptFile_LoadWhole(const char* name, size_t* size)
{
    if (size != nullptr)
        *size = 0;
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        std::fclose(file);
        return nullptr;
    }
    const size_t length = static_cast<size_t>(info.st_size);
    auto* data = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (data == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    const size_t got = length != 0 ? std::fread(data, 1, length, file) : 0;
    std::fclose(file);
    if (got != length) {
        MM_FREE(data);
        return nullptr;
    }
    data[length] = '\0';
    if (size != nullptr)
        *size = length;
    return data;
}

bool ScriptFile_SaveWhole(const char* name, const void* bytes, size_t length)
{
    if (name == nullptr || name[0] == '\0' || (bytes == nullptr && length != 0))
        return false;
    if (!CreateFoldersFor(name))
        return false;
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr)
        return false;
    const bool written = length == 0 || std::fwrite(bytes, 1, length, file) == length;
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
