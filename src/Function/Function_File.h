#pragma once
// The file built-ins (text and binary file handles, whole-file and folder operations, file-name
// text) and the ini built-ins with their single open ini document.
//
// Every name a script gives goes through the file areas (IO/Posix/LoadSave.h): a file is read
// from the save area when it is there, else from the game's folder, and written into the save
// area only. Open files are emulated streams (IO/LoadSaveFOpen.h) that hold the whole file and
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

// ---- Game end ------------------------------------------------------------------------------------

// Closes every open text and binary file (writing back those that write), ends the file search
// and empties the asynchronous request list.
void File_CloseAll();
