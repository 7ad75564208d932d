#pragma once
// The file built-ins (text and binary file handles, whole-file and folder operations, file-name
// text) and the ini built-ins with their single open ini document.
//
// Every name a script gives goes through the file areas (Support/Posix/LoadSave.h): a file is read
// from the save area when it is there, else from the game's folder, and written into the save
// area only. Open files are emulated streams (Support/LoadSaveFOpen.h) that hold the whole file and
// write it back, in one replace, when a writing handle closes.
//
// Function_File_Register (Code/Code_Function.h) empties both handle tables and the file search
// and adds the built-ins in their fixed order. Main thread only.

#include <cstdint>

// Handles 1 .. 31 of each table are handed out; 0 never is. Text and binary handles are
// numbered separately.
constexpr int32_t kFileSlotCount = 32;

// ---- The open ini document (compiled game code calls these directly) ----------------------------

// Opens `name` as the ini document: the one open before is saved when it changed and freed. A
// null or empty name changes nothing.
void Ini_Open(const char* name);
// The key's value read as a number (0 for text that is no number), or `defaultValue` when the
// key is missing. Without an open ini: the run-time error "Trying to read from undefined INI
// file" and `defaultValue`.
double Ini_ReadReal(const char* section, const char* key, double defaultValue);
// Stores `value` printed with "%f". Without an open ini: "Trying to write to undefined INI file".
void Ini_WriteReal(const char* section, const char* key, double value);

// ---- JSON, archives, CSV, command line and environment ----------------------------------------

// The json_* built-ins (Function_Json.cpp); also installs the JSON side of the ds secure map
// files.
void Function_Json_Register();
// zip_unzip, load_csv, parameter_count, parameter_string and environment_get_variable
// (Function_File_Misc.cpp).
void Function_FileMisc_Register();

// Extracts every entry of the zip archive at `archivePath` into `folder` (a mapped save-area
// path) and returns the archive's entry count (0 when it cannot be opened: "Unable to open %s
// for decompression\n"). Folders and empty files are skipped. An entry is not written when its
// name is absolute or holds a ".." component, when a symbolic link on its path leads out of the
// folder (or the folder out of the save area), when it cannot be read whole, or when it is
// larger than 2 GB or its path longer than 1023 characters; each is reported on the debug console.
int32_t Zip_Extract(const char* archivePath, const char* folder);

// ---- Game end ------------------------------------------------------------------------------------

// Closes every open text and binary file (writing back those that write), ends the file search
// and empties the asynchronous request list.
void File_CloseAll();
