#pragma once
// Whole-file access for the ini and CSV files that scripts and the shell name.
//
// This is the one place where those readers and writers touch the file system: loading reads
// the file from the save area when it is there, else from the program's folder (the read area);
// saving always writes into the save area. Names outside the allowed places are refused by the
// file areas' sandbox rules.

#include <cstddef>

// The whole file in a new memory-manager block with a zero byte after the data, its size
// through `size` (when given); null when the file cannot be read.
char* ScriptFile_LoadWhole(const char* name, size_t* size);

// Writes `length` bytes as the whole file in the save area, creating the folders leading to it
// first. False when the name is refused or the file cannot be written completely (the old
// file, if any, is then left as it was).
bool ScriptFile_SaveWhole(const char* name, const void* bytes, size_t length);
