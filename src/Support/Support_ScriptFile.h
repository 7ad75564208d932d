#pragma once
// Whole-file access for the ini and CSV files that scripts and the shell name.
//
// This is the one place where those readers and writers touch the file system. For now a name
// is used as given (an absolute path, or relative to the working directory). Once the file
// areas exist, loading maps the name to the save area when the file is there, else to the
// program's folder, and saving maps it to the save area; callers do not change.

#include <cstddef>

// The whole file in a new memory-manager block with a zero byte after the data, its size
// through `size` (when given); null when the file cannot be read.
char* ScriptFile_LoadWhole(const char* name, size_t* size);

// Writes `length` bytes as the whole file, creating the folders leading to it first.
// False when the file cannot be written completely.
bool ScriptFile_SaveWhole(const char* name, const void* bytes, size_t length);
