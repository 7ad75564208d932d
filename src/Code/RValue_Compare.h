#pragma once
// The three-way comparison of script values and the save format of one value.

#include <cstdint>

#include "Code/RValue.h"

class CByteStream;

// The maths tolerance: two numbers closer than it compare equal (0.00001 unless scripts change it).
extern double g_MathEpsilon;

// -1 lhs less, 0 equal, 1 greater or unequal, -2 not comparable (undefined against a number,
// struct or bool). report: raise the parse and array-use errors (unset is always reported).
int32_t RValue_Compare(const RValue* lhs, const RValue* rhs, double epsilon, bool report);

// Nesting depth of arrays that the save format writes and reads back; deeper arrays (and an
// array met again inside itself) are written as undefined.
inline constexpr int kValueSaveMaxDepth = 256;

// Appends the value in the save format at the stream's position.
void RValue_WriteToBuffer(const RValue* value, CByteStream* buffer);
// Reads one value in the save format into a cell whose old contents need no release. A saved
// pointer or struct (and any kind whose payload cannot be restored) comes back as undefined.
// A buffer that ends early, a bad length or nesting deeper than kValueSaveMaxDepth answers
// false and leaves the cell undefined, with the stream's position past what was read.
bool RValue_ReadFromBuffer(RValue* cell, CByteStream* buffer);
