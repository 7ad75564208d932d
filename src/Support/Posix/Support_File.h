#pragma once
// The file system as the engine sees it: path text, attributes, searches, folder trees, the
// temp folder, the environment, and the whitelists through which the user grants access to
// files outside the game's two areas (see Support/Posix/LoadSave.h for the areas themselves).
//
// Paths are UTF-8 with '/' as the separator; a '\' in a name that a script or the data file
// gives is read as '/'. Paths are normalised lexically ("." and ".." are resolved on the text,
// symbolic links are not looked at), and a folder contains a path only at a separator
// boundary: "/games/a" holds "/games/a/x" but not "/games/ab".
//
// Functions returning `char*` hand out a new block of the memory manager that the caller frees
// with MM_FREE.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Set from the data file's options: when true, any full path is accepted unchanged.
extern bool g_FileSandboxOff;

// File attribute bits as scripts see them.
enum : int
{
    FILE_ATTR_READONLY = 1, // no write permission for anyone
    FILE_ATTR_HIDDEN = 2,   // the name starts with '.'
    FILE_ATTR_SYSTEM = 4,   // never set on this platform
    FILE_ATTR_DIRECTORY = 16,
    FILE_ATTR_ARCHIVE = 32, // every regular file
    FILE_ATTR_MASK = 0x37,
};

// ---- path text -----------------------------------------------------------------------------

// '\' read as '/', repeated separators joined, "." dropped and ".." taken back lexically. An
// absolute path never climbs above "/"; a relative one keeps the ".." it cannot take back. A
// final separator is kept (except that "" stays "" and "a/.." gives ".").
std::string Path_Normalise(std::string_view path);
// The full path of `name`: normalised, relative names taken against the current directory.
std::string Path_MakeFull(std::string_view name);
// True when `path` is `folder` or lies inside it (both normalised, absolute). `rest` receives
// the part after the folder and its separator.
bool Path_IsUnder(std::string_view path, std::string_view folder, std::string_view* rest = nullptr);
// The current directory, normalised; empty when it cannot be read.
std::string File_CurrentDirectory();

// The part before the last '\' or '/' (with that separator when `keepSeparator`), or "".
char* Path_GetDirectory(const char* path, bool keepSeparator);
// The part after the last '\' or '/', or the whole path.
char* Path_GetFileName(const char* path);
// From the last '.' to the end, or "".
char* Path_GetExtension(const char* name);
// "X:" for a path that starts with a drive letter (names made on other systems), else "".
char* Path_GetDrive(const char* path);
// Removes one final '\' or '/' in place.
void Path_StripTrailingBackslash(char* path);
// True for "." and "..".
bool File_IsDotEntry(const char* name);

// True when `a` and `b` hold the same characters ignoring case (compared per code point).
bool File_NamesEqualIgnoringCase(std::string_view a, std::string_view b);
// Wildcard test of a file name: '*' any run, '?' one character, letter case ignored; "*.*"
// matches every name.
bool File_MatchMask(std::string_view name, std::string_view mask);
// `folder` + `rest` with every component of `rest` that does not exist replaced by an entry
// of its folder whose name differs only in letter case. Empty when some component has no
// such match. `folder` must end with '/'.
std::string File_FindIgnoringCase(std::string_view folder, std::string_view rest);

// ---- files and folders ---------------------------------------------------------------------

// The path names something that is neither a folder nor a device.
bool File_Exists(const char* path);
bool File_DirectoryExists(const char* path);
// The attribute bits (FILE_ATTR_*) of the first entry matching the path (which may hold
// wildcards in its last component), or 0 when nothing matches.
int File_GetAttributes(const char* path);

// Fills `list` with the names matching `firstMask` and then `secondMask` (wildcards in the last
// component), in name order per mask; "." and ".." are never added, nor a name already in the
// list. A folder is taken when `filter` has FILE_ATTR_DIRECTORY; anything else when `filter`
// has no other bit, or shares one with its attributes. Null or empty masks are skipped.
// Returns -1 when the second mask matched nothing, else 1.
int File_FindFirst(std::vector<std::string>& list, const char* firstMask, const char* secondMask, int filter);

// Creates one folder; false when it exists already or cannot be made.
bool File_CreateDirectory(const char* path);
// Creates a folder and every missing parent; true when it exists afterwards. A relative name
// without any separator gives false.
bool File_CreateDirectoryTree(const char* path);
// Deletes a folder with everything in it. Symbolic links are removed, never followed (a link
// given as `path` is not deleted and gives false). The first failure stops and gives false.
bool File_DeleteDirectoryTree(const char* path);
// Creates the folder that `filePath` names a file in (everything up to its last separator),
// with its parents; true when there is no folder part or it exists afterwards.
bool Directory_CreateForFile(const char* filePath);

// The current directory as new text.
char* File_GetWorkingDirectory();
// Finds the temp folder: TMPDIR, then TEMP, then TMP, else "/tmp" (no final separator added).
void File_InitTempDirectory();
// A new copy of the temp folder (found first when File_InitTempDirectory has not run).
char* File_GetTempDirectory();
// A new copy of an environment variable's value, or null when it is not set.
char* Env_GetVariableUTF8(const char* name);

// ---- whitelists ----------------------------------------------------------------------------

struct FileWhitelistEntry
{
    FileWhitelistEntry* next;
    char* path; // owned, normalised
    bool folder;
};

// Files picked in open dialogs.
extern FileWhitelistEntry* g_ReadWhitelist;
// Files picked in save dialogs, folders given to buffer_async_group_option("temprloc"), and
// workshop item folders.
extern FileWhitelistEntry* g_SaveWhitelist;

// Adds `path` (normalised) at the head of the list; returns the stored copy, or null for an
// empty path.
const char* FileWhitelist_Add(FileWhitelistEntry** list, const char* path, bool folder);
// A folder entry matches the folder and every path inside it (letter case counts); a file
// entry matches the same path ignoring letter case.
bool FileWhitelist_Contains(const FileWhitelistEntry* list, const char* path);
// As FileWhitelist_Contains, looking at folder entries only.
bool FileWhitelist_ContainsFolder(const FileWhitelistEntry* list, const char* path);
void FileWhitelist_Clear(FileWhitelistEntry** list);

// ---- hooks of the game shell ---------------------------------------------------------------

// The data file has been recognised / "options.ini" has been applied: nothing to do here.
void File_OnDataFileRecognised();
void File_OnOptionsApplied();
// Shutdown: empties both whitelists (a restarted game starts without the grants of the last).
void File_OnShutdown();

// ---- helpers -------------------------------------------------------------------------------

// A new memory-manager copy of `text` with a terminating zero.
char* File_CopyText(std::string_view text);
