/*
 * Loads a named file from the save area, or else from the program's folder, and saves to the save
 * area alone.
 */
#include "Support/Support_ScriptFile.h"

#include "Support/Posix/LoadSave.h"

char* ScriptFile_LoadWhole(const char* name, size_t* size)
{
    // Cleared first, so the early returns report size 0.
    if (size != nullptr)
        *size = 0;
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    uint8_t* data = nullptr;
    if (LoadSave_ExistsInSaveArea(name))
        data = LoadSave_LoadFromSaveArea(name, size);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_LoadFromProgramDir(name, size);
    return reinterpret_cast<char*>(data);
}

bool ScriptFile_SaveWhole(const char* name, const void* bytes, size_t length)
{
    // Null bytes are accepted with length 0, for an empty file.
    if (name == nullptr || name[0] == '\0' || (bytes == nullptr && length != 0))
        return false;
    return LoadSave_SaveToSaveArea(name, bytes, length);
}
