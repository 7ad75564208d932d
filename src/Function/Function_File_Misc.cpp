// The small built-ins of the file family: zip_unzip, load_csv, parameter_count,
// parameter_string and environment_get_variable.

#include <limits.h>
#include <stdlib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <mutex>

#include "Backend/DynLib/DynLib.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Function/Function_File.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"
#include "Support/Support_Text.h"

namespace {

// libzip is opened by the first zip_unzip rather than linked: it brings a TLS library with it
// (about 1.5 MB resident) that a game which never unpacks an archive should not pay for.
struct ZipApi
{
    zip_t* (*open)(const char* path, int flags, int* error);
    zip_int64_t (*getNumEntries)(zip_t* archive, zip_flags_t flags);
    const char* (*getName)(zip_t* archive, zip_uint64_t index, zip_flags_t flags);
    void (*statInit)(zip_stat_t* stat);
    int (*statIndex)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat);
    zip_file_t* (*fopenIndex)(zip_t* archive, zip_uint64_t index, zip_flags_t flags);
    zip_int64_t (*fread)(zip_file_t* file, void* buffer, zip_uint64_t length);
    int (*fclose)(zip_file_t* file);
    int (*close)(zip_t* archive);
};

ZipApi s_zip{};

// The library's file as the loader knows it (its soname).
constexpr const char* kZipLibrary = "libzip.so.4";

// Opens libzip once; false (and the reason on the console, once) when it cannot be.
bool LoadZip()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        std::string error;
        DynLibHandle library = DynLib_Open(kZipLibrary, &error);
        ZipApi api{};
        const auto find = [&](const char* name, auto* slot) {
            return DynLib_Find(library, kZipLibrary, name, slot, &error);
        };
        ready = library != nullptr && find("zip_open", &api.open) && find("zip_get_num_entries", &api.getNumEntries) &&
                find("zip_get_name", &api.getName) && find("zip_stat_init", &api.statInit) &&
                find("zip_stat_index", &api.statIndex) && find("zip_fopen_index", &api.fopenIndex) &&
                find("zip_fread", &api.fread) && find("zip_fclose", &api.fclose) && find("zip_close", &api.close);
        if (!ready) {
            g_DebugConsole->Output("UNZIP: the archive library could not be loaded (%s)\n", error.c_str());
            DynLib_Close(library);
            return;
        }
        // Kept open for the rest of the process.
        s_zip = api;
    });
    return ready;
}

// An entry is read whole into memory; larger ones are not extracted.
constexpr zip_uint64_t kZipMaxEntrySize = 0x7FFFFFFF;
// "%s/%s" of the folder and the entry name fits 1023 characters.
constexpr size_t kZipMaxTargetLength = 1023;

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// An entry name that names a place inside the folder: not absolute (a leading separator or a
// drive letter) and without a ".." component ('/' and '\' both separate).
bool EntryNameStaysInside(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Where a path ends up on disk: the real path (symbolic links followed) of its longest part
// that exists, followed by the rest, which writing creates as plain folders and files.
std::string PhysicalPath(const std::string& fullPath)
{
    std::string head = Path_Normalise(fullPath);
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    std::string tail;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved) != nullptr) {
            std::string result = resolved;
            if (!tail.empty())
                result += (result.back() == '/' ? "" : "/") + tail;
            return Path_Normalise(result);
        }
        const size_t slash = head.find_last_of('/');
        if (head == "/" || slash == std::string::npos)
            return Path_Normalise(fullPath);
        const std::string part = head.substr(slash + 1);
        tail = tail.empty() ? part : part + "/" + tail;
        head = slash == 0 ? std::string("/") : head.substr(0, slash);
    }
}

// True when writing `target` stays inside `folder` on disk, and `folder` inside the save area
// when it lies there by name: no symbolic link on the way leads out.
bool TargetStaysInside(const std::string& target, const std::string& folder)
{
    const std::string physicalFolder = PhysicalPath(folder);
    if (!Path_IsUnder(PhysicalPath(target), physicalFolder))
        return false;
    const std::string saveArea = Path_Normalise(Win32_GetSaveAreaPath());
    if (!saveArea.empty() && Path_IsUnder(Path_Normalise(folder), saveArea))
        return Path_IsUnder(physicalFolder, PhysicalPath(saveArea));
    return true;
}

// Reads a whole entry; false (nothing is written) when it cannot be read in full or its
// checksum does not match.
bool ReadEntry(zip_file_t* file, uint8_t* block, zip_uint64_t size)
{
    zip_uint64_t done = 0;
    while (done < size) {
        const zip_uint64_t wanted = size - done;
        const zip_int64_t got = s_zip.fread(file, block + done, wanted);
        if (got != static_cast<zip_int64_t>(wanted))
            std::printf("read underflow detected\n");
        if (got <= 0)
            break;
        done += static_cast<zip_uint64_t>(got);
    }
    if (done != size)
        return false;
    // The checksum is tested when the end of the entry is read: one more read must find it.
    uint8_t extra;
    return s_zip.fread(file, &extra, 1) == 0;
}

void ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& folder)
{
    const char* name = s_zip.getName(archive, index, 0);
    zip_stat_t stat;
    s_zip.statInit(&stat);
    if (name == nullptr || s_zip.statIndex(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return;
    // Folders and empty files: nothing is made for them.
    if (stat.size == 0)
        return;
    if (!EntryNameStaysInside(name)) {
        g_DebugConsole->Output("UNZIP: refusing entry '%s': it would be written outside the folder\n", name);
        return;
    }
    const std::string target = folder + "/" + name;
    if (target.size() > kZipMaxTargetLength) {
        g_DebugConsole->Output("UNZIP: refusing entry '%s': its path is too long\n", name);
        return;
    }
    if (stat.size > kZipMaxEntrySize) {
        g_DebugConsole->Output("UNZIP: refusing entry '%s': it is too large\n", name);
        return;
    }
    zip_file_t* file = s_zip.fopenIndex(archive, index, 0);
    if (file == nullptr) {
        g_DebugConsole->Output("UNZIP: Failed to open compressed file entry '%s'\n", name);
        return;
    }
    auto* block = static_cast<uint8_t*>(std::calloc(stat.size, 1));
    const bool read = block != nullptr && ReadEntry(file, block, stat.size);
    s_zip.fclose(file);
    if (!read) {
        // A short or damaged entry would be written as a file padded with zeros.
        g_DebugConsole->Output("UNZIP: Failed to read compressed file entry '%s'\n", name);
        std::free(block);
        return;
    }
    if (!TargetStaysInside(Path_MakeFull(target), Path_MakeFull(folder))) {
        g_DebugConsole->Output("UNZIP: refusing entry '%s': a link on its path leads outside the folder\n", name);
    } else if (!LoadSave_SaveToSaveArea(target.c_str(), block, stat.size)) {
        g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    std::free(block);
}

// The archive named by a script: in the save area when it is there, else in the game's folder
// when it is there, else (missing) the save-area path.
std::string ArchivePath(const char* name)
{
    std::string savePath;
    LoadSave_ResolveSaveArea(savePath, name);
    if (!savePath.empty() && LoadSave_FileExists(savePath.c_str()))
        return savePath;
    std::string gamePath;
    LoadSave_ResolveProgramDir(gamePath, name);
    if (!gamePath.empty() && LoadSave_FileExists(gamePath.c_str()))
        return gamePath;
    return savePath;
}

LIBRARY_BUILTIN(F_ZipUnzip)
{
    SetReal(result, 0.0);
    LIBRARY_NEED(2);
    const std::string archive = ArchivePath(Arg_ToString(args, 0));
    const char* folderName = Arg_ToString(args, 1);
    std::string folder;
    LoadSave_ResolveSaveArea(folder, folderName);
    if (folder.empty()) {
        g_DebugConsole->Output("UNZIP: no folder to extract into for '%s'\n", folderName);
        return;
    }
    SetReal(result, Zip_Extract(archive.c_str(), folder.c_str()));
}

LIBRARY_BUILTIN(F_LoadCsv)
{
    SetReal(result, -1.0);
    LIBRARY_NEED(1);
    if (args[0].Kind() != VALUE_STRING) {
        Runtime_ReportError("%s", "load_csv - parameter should be a filename");
        return;
    }
    const char* name = RValue_GetStringText(&args[0]);
    SetReal(result, CSV_LoadToGrid(name != nullptr ? name : ""));
}

LIBRARY_BUILTIN(F_ParameterCount)
{
    (void)argc;
    (void)args;
    SetReal(result, CommandLine_GetTokenCount());
}

LIBRARY_BUILTIN(F_ParameterString)
{
    RValue_SetString(result, "");
    LIBRARY_NEED(1);
    const double n = Arg_ToReal(args, 0);
    if (!(n >= 0.0 && n < static_cast<double>(INT_MAX)))
        return;
    const char* token = CommandLine_GetToken(static_cast<int>(n));
    RValue_SetString(result, token != nullptr ? token : "");
}

LIBRARY_BUILTIN(F_EnvironmentGetVariable)
{
    RValue_SetString(result, "");
    LIBRARY_NEED(1);
    char* value = Env_GetVariableUTF8(Arg_ToString(args, 0));
    RValue_SetString(result, value != nullptr ? value : "");
    MM_FREE(value);
}

} // namespace

int32_t Zip_Extract(const char* archivePath, const char* folder)
{
    if (!LoadZip())
        return 0;
    int error = 0;
    zip_t* archive = archivePath != nullptr && archivePath[0] != '\0' ? s_zip.open(archivePath, ZIP_RDONLY, &error)
                                                                      : nullptr;
    if (archive == nullptr) {
        g_DebugConsole->Output("Unable to open %s for decompression\n", archivePath != nullptr ? archivePath : "");
        return 0;
    }
    std::string destination = folder != nullptr ? folder : "";
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    const zip_int64_t count = s_zip.getNumEntries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        ExtractEntry(archive, static_cast<zip_uint64_t>(i), destination);
    s_zip.close(archive);
    return count > 0 ? static_cast<int32_t>(count) : 0;
}

void Function_FileMisc_Register()
{
    Function_Add("zip_unzip", F_ZipUnzip, 2, 1);
    Function_Add("load_csv", F_LoadCsv, 1, 1);
    Function_Add("parameter_count", F_ParameterCount, 0, 1);
    Function_Add("parameter_string", F_ParameterString, 1, 1);
    Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1, 1);
}
