#pragma once
// The ECMAScript-style conversions of script values that the argument readers and the
// arithmetic of scripts rely on: ToNumber with its rules for text, ToPrimitive, and the
// character classes they use.
//
// Conversions that may run script code answer a status: 0 done, 1 the value cannot be
// converted (the caller raises a TypeError), 2 a script exception is unwinding (the caller
// stops and answers 2 itself).

#include <cstdint>

#include "Code/RValue.h"

class ZVObjectBase;

enum JSConversionStatus : int
{
    JS_CONVERSION_DONE = 0,
    JS_CONVERSION_FAILED = 1,
    JS_CONVERSION_UNWINDING = 2,
};

// The NaN the conversions produce.
inline constexpr uint64_t kJSNaNBits = 0x7FFFFFFFFFFFFFFFull;
double JS_NaN();
bool JS_IsConversionNaN(double value);

// ES5 9.3: the output (unset, or a value it may release) becomes a number, or for hexadecimal
// text an int64 when keepInt64 is set or the value does not fit 32 bits. Kinds without a rule
// (array, pointer, vectors, accessor, iterator, unset) leave the output as it is, status 0.
int JS_ToNumber(RValue* out, const RValue* value, bool keepInt64);
// ES5 9.1: primitives are copied to the output; a struct gives its default value; any other
// kind raises "unhandled type for F_JS_ToPrimitive (%d)" and answers 1.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
// ES5 8.12.8, through the hook below; 1 while no object model is installed.
int JS_Object_DefaultValue(ZVObjectBase* object, RValue* out, int hint);
bool JS_IsPrimitive(const RValue* value);

// Seams filled by the object model:
// [[DefaultValue]] of an object (valueOf/toString calls), answering a status.
using JSDefaultValueFn = int (*)(ZVObjectBase* object, RValue* out, int hint);
extern JSDefaultValueFn g_JSObjectDefaultValue;
// The instance id of a game instance (objects of kind OBJECT_KIND_INSTANCE).
using JSInstanceIdFn = double (*)(ZVObjectBase* instance);
extern JSInstanceIdFn g_JSInstanceId;

// ES5 7.2 and 7.3 white space and line terminators.
bool JS_IsWhiteSpace(uint32_t codePoint);
// The digit value of a character (0-9, a-z, A-Z) when below the radix, else -1.
int Text_DigitValue(uint32_t character, int radix);
bool Text_IsDigitOfRadix(uint32_t character, int radix);
