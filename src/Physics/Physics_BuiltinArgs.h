#pragma once
// What the physics built-in files share: the library's built-in forms (Code/Code_Library.h), the
// real result and the short argument readers.

#include <cstdint>

#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"

namespace physics_args {

constexpr float kPi = 3.1415927f;

inline void SetReal(RValue* result, double value)
{
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

inline float F(const RValue* args, int i) { return Arg_ToFloat(args, i); }
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }
inline bool B(const RValue* args, int i) { return Arg_ToBool(args, i); }

} // namespace physics_args
