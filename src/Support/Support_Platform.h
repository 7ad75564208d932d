#pragma once
// Where the running game lives: the executable, the data file's folder (the read area) and the
// per-game save area.
//
// Paths use '/' as the separator. Folders are handed out with a final '/'.
//   read area:  the folder of the data file, made absolute when the data file is named
//   save area:  $XDG_DATA_HOME/<game name>/ (default ~/.local/share/<game name>/); the game name
//               from the data file is reduced to one safe folder name
// The folders are worked out once and cached; every setter drops the caches it affects.

#include <string>
#include <string_view>

// The folder of the game that restarted itself into this one (set by the restart mechanism),
// null otherwise. The save-area mapping accepts paths under it.
extern char* g_ParentAppFolder;

// Names the data file. A relative path is taken against the current directory now.
void Platform_SetGameFile(const char* path);
// The data file's path as made absolute by Platform_SetGameFile; empty before.
const std::string& Platform_GetGameFile();
// The game's name from the data file; an empty name leaves the save area unset.
void Platform_SetGameName(const char* name);
// The data file's roaming flag. Both choices give the same folder on this platform.
void Platform_SetRoamingSaveArea(bool roaming);
// Puts the save areas under `root` in place of the user's data folder (tests, portable
// installs); null restores the default.
void Platform_SetSaveAreaRoot(const char* root);

// `name` reduced to one folder name: '/', '\' and control characters become '_', a name of
// dots only has its dots replaced, and the result is cut to 255 bytes on a character boundary.
// Empty only for an empty name.
std::string Platform_SanitiseFolderName(std::string_view name);

// The executable's full path (from /proc/self/exe); empty when it cannot be read.
const char* Win32_GetExecutablePath();
// The data file's folder with a final '/'; empty before a data file is named.
const char* Win32_GetGameFolder();
// "<user data folder>/<game name>/"; empty while there is no game name or no user folder.
// Logged as "SavePrePend = %s\n" on the verbose console when first worked out.
const char* Win32_GetSaveAreaPath();
