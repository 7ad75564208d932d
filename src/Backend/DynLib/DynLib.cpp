/*
 * Wraps the dlopen family behind null checks, with the reason for a failed open handed back as
 * text.
 */
#include "Backend/DynLib/DynLib.h"

#include <dlfcn.h>

DynLibHandle DynLib_Open(const char* path, std::string* error)
{
    if (path == nullptr || path[0] == '\0') {
        if (error != nullptr)
            *error = "no library name";
        return nullptr;
    }
    // RTLD_NOW resolves all symbols here, so an unresolved one fails the open instead of a later
    // call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown error";
    }
    return library;
}

void* DynLib_Symbol(DynLibHandle library, const char* name)
{
    if (library == nullptr || name == nullptr)
        return nullptr;
    return dlsym(library, name);
}

void DynLib_Close(DynLibHandle library)
{
    if (library != nullptr)
        dlclose(library);
}
