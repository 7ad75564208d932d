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

// ES5 9.2.
bool JS_ToBoolean(const RValue* value);
// ES5 9.4 (a value that does not convert counts as NaN, giving +0).
double JS_ToInteger(const RValue* value);
// ES5 9.5 and 9.6: the output becomes a number.
int JS_ToInt32(RValue* out, const RValue* value);
int JS_ToUint32(RValue* out, const RValue* value);
// ES5 9.8: the output (released first) becomes a string.
int JS_ToString(RValue* out, const RValue* value);
// ES5 9.9: 0 with the object in the output, 1 for undefined, null and kinds without an object.
int F_JS_ToObject(RValue* out, const RValue* value);
// The [[DefaultValue]] of the object model (valueOf/toString through [[Get]]).
int JS_DefaultValueOfObject(ZVObjectBase* object, RValue* out, int hint);
// Wrapper objects for ToObject of numbers and strings, installed by their constructors; without
// one a plain object of class "Number" or "String" holding "[[PrimitiveValue]]" is made.
using JSWrapPrimitiveFn = void (*)(RValue* out, const RValue* value);
extern JSWrapPrimitiveFn g_JSNewNumberObject;
extern JSWrapPrimitiveFn g_JSNewStringObject;
// A new Boolean object holding the value.
void JS_NewBooleanObject(RValue* out, bool value);

// ES5 7.2 and 7.3 white space and line terminators.
bool JS_IsWhiteSpace(uint32_t codePoint);
// The digit value of a character (0-9, a-z, A-Z) when below the radix, else -1.
int Text_DigitValue(uint32_t character, int radix);
bool Text_IsDigitOfRadix(uint32_t character, int radix);
