#pragma once
// What the steam_* built-in files share: the built-ins that answer a number while Steam runs
// and a fixed value while it does not.

#include "Code/Code_Library.h"
#include "Steam/Steam.h"

// A built-in answering `expr` (a number) while Steam runs, else `off`; it reads its `need`
// arguments only while Steam runs.
#define STEAM_REAL_BUILTIN(fn, need, off, expr)                                                                        \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        if (!Steam_IsInitialised()) {                                                                                  \
            *result = RValue_MakeReal(off);                                                                            \
            return;                                                                                                    \
        }                                                                                                              \
        LIBRARY_NEED(need);                                                                                            \
        *result = RValue_MakeReal(static_cast<double>(expr));                                                          \
    }
