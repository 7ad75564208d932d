#pragma once
// What the sequence built-ins share: the real result (the argument checks are the library's,
// Code/Code_Library.h).

#include <cstdint>

#include "Code/RValue.h"

namespace sequence_builtins {

inline void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

} // namespace sequence_builtins
