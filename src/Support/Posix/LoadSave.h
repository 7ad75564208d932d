#pragma once
// The game's two file areas and the whole-file loads and saves on them.
//
//   read area  - the data file's folder (Win32_GetGameFolder); scripts read files from here
//   save area  - the per-game folder of the user (Win32_GetSaveAreaPath); every write goes here
//
// A name is mapped into an area before use. A relative name is taken inside the area, as if the
// current directory were the area (for reading, against the current directory itself when that
// lies in the game's folder). A full path is kept when it already lies in the area, is re-rooted
// into the area when it lies under the game's folder or the current directory (never the root),
// and is otherwise refused, unless the file-system sandbox is off (g_FileSandboxOff) or the path
// was granted through a whitelist (Support/Posix/Support_File.h); such paths are taken as they
// are in preference to re-rooting from the current directory. ".." is resolved on the text
// first, so it cannot lead out of an area.
//
// A refused mapping gives an empty path; only the save-area mapping reports it, on the debug
// console. When the exact name is missing in the read area, an entry of the same folder whose
// name differs only in letter case is used (data made on case-insensitive systems).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

enum class FileMapResult
{
    Mapped,           // inside the area, or accepted as it is
    Redirected,       // a whitelisted path, placed in the save area (reported)
    RedirectedParent, // a whitelisted path under the parent application's folder (reported)
    Refused,          // outside every allowed place: the path is empty
    Invalid,          // no name
};

// Maps `name` into the save area. Messages on the debug console:
//   "Warning! Save location - redirected to: '%s'\n" (whitelisted paths kept in the save area)
//   "Warning! Save location - redirected to  parent app working dir: '%s'\n"
//   "Error! not allowing file operation with filename '%s'.\n" (refused; the full path)
FileMapResult LoadSave_ResolveSaveArea(std::string& out, std::string_view name);
// Maps `name` into the read area (no messages).
FileMapResult LoadSave_ResolveProgramDir(std::string& out, std::string_view name);

// The mappings into a caller's buffer of `size` bytes. 0 when mapped or refused (an empty
// `out` means refused); -1 for a null name, an empty one (save area only), or a result that
// does not fit (refused, `out` empty: a cut path would name another file).
int LoadSave_MapToSaveArea(char* out, size_t size, const char* name);
int LoadSave_MapToProgramDir(char* out, size_t size, const char* name);

// The whole file in a new memory-manager block (freed with MM_FREE) with one zero byte after
// the data; the size (without that byte) goes to `outSize` when given. Null when the path is
// not a readable file.
uint8_t* LoadSave_LoadWholeFile(const char* path, size_t* outSize);
uint8_t* LoadSave_LoadFromProgramDir(const char* name, size_t* outSize);
uint8_t* LoadSave_LoadFromSaveArea(const char* name, size_t* outSize);

// Writes `length` bytes as the whole file at `path`, creating the folders leading to it. The
// bytes go to a new file beside it that then replaces the old one, so a failed write leaves
// the old contents in place. False when anything fails.
bool LoadSave_WriteWholeFile(const char* path, const void* bytes, size_t length);
// Maps `name` into the save area and writes the whole file there.
bool LoadSave_SaveToSaveArea(const char* name, const void* bytes, size_t length);
// Maps `name` into the save area and deletes the file (never a folder).
bool LoadSave_DeleteFile(const char* name);

bool LoadSave_ExistsInSaveArea(const char* name);
bool LoadSave_BundleFileExists(const char* name);
// True when the path opens for reading as a file (folders do not count).
bool LoadSave_FileExists(const char* path);
// The C library's fopen; null for a null path or mode.
FILE* LoadSave_WFOpen(const char* path, const char* mode);
