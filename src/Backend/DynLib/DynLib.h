#pragma once
// Native shared libraries loaded at run time: open a library file, find a symbol, close it.

#include <string>

using DynLibHandle = void*;

// Opens the library at `path` (a path with a folder part is taken as it is; a bare name is
// looked up by the system's rules). Null on failure, with the reason in *error when given.
DynLibHandle DynLib_Open(const char* path, std::string* error);
// The address of an exported symbol, or null.
void* DynLib_Symbol(DynLibHandle library, const char* name);
void DynLib_Close(DynLibHandle library);

// Points `*slot` at the exported function `name`; false, with "<library> has no <name>" in
// *error, when the library lacks it. For the loaders of libraries opened on first use.
template <typename Fn>
bool DynLib_Find(DynLibHandle library, const char* libraryName, const char* name, Fn* slot, std::string* error)
{
    *slot = reinterpret_cast<Fn>(DynLib_Symbol(library, name));
    if (*slot == nullptr && error != nullptr)
        *error = std::string(libraryName) + " has no " + name;
    return *slot != nullptr;
}
