#pragma once
// What the sequence built-ins share: results and the argument-count check.

#include <cstdint>

#include "Code/Code_Error.h"
#include "Code/RValue.h"

namespace sequence_builtins {

inline void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

// False after the run-time error "<name>() - wrong number of arguments" when argc differs.
inline bool CheckCount(int32_t argc, int32_t expected, const char* name)
{
    if (argc == expected)
        return true;
    Runtime_ReportError("%s() - wrong number of arguments", name);
    return false;
}

} // namespace sequence_builtins
