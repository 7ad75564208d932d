#pragma once
// Two-operand arithmetic of compiled scripts and the operator error. The compound operators
// themselves are members of RValue (AddAssign, SubAssign, MulAssign, DivAssign, AddAssignReal,
// AddAssignInt).

#include <cstdint>

#include "Code/RValue.h"

// result (old contents need no release) = left op number; each returns result.
RValue* RValue_DivReal(RValue* result, const RValue* left, double x);
RValue* RValue_SubReal(RValue* result, const RValue* left, double x);
RValue* RValue_MulReal(RValue* result, const RValue* left, double x);
RValue* RValue_MulInt(RValue* result, const RValue* left, int32_t n);
RValue* RValue_SubInt(RValue* result, const RValue* left, int32_t n);

// Raises "invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)" with the text of both sides.
void RValue_ReportOperatorError(const char* operatorText, const RValue* lhs, const RValue* rhs);
