#pragma once
// The built-in objects of the object model: error objects and their throwers, the Object
// constructor and its functions, Array objects, Function.prototype, the global object with its
// functions, and the abstract equality and relational comparison.

#include <cstdint>

#include "Code/Object.h"
#include "Code/RValue.h"

// ---- Errors ----------------------------------------------------------------------------------------

// Builds an error object of a kind ("TypeError" ...) with its prototype into the result; the
// message is the text of argument 0 (empty without one).
void JS_NewErrorObject(const char* kind, ZVObjectBase* prototype, RValue* result, int32_t argc, RValue* args);
// Throw a new error object of the kind as a script exception (TypeError raises a plain run-time
// error instead while the data file has not asked for the object model). They return only while
// errors are captured.
void JS_ThrowTypeError(const char* message);
void JS_ThrowReferenceError(const char* message);
void JS_ThrowRangeError(const char* message);
void JS_ThrowSyntaxError(const char* message);
void JS_ThrowURIError(const char* message);
// Sets up the seven error kinds and adds their constructors to the global object.
void JS_Error_Init(ZVObjectBase* global);
ZVObjectBase* JS_ErrorPrototype(const char* kind);
void JS_Error_Reset();

// ---- Functions ---------------------------------------------------------------------------------------

void JS_Function_Init(ZVObjectBase* global);

// ---- Object -------------------------------------------------------------------------------------------

void JS_Object_Init(ZVObjectBase* global);
// Boolean with its prototype.
void JS_Boolean_Init(ZVObjectBase* global, ZVObjectBase* prototype);

// ---- Number -----------------------------------------------------------------------------------------------

// toString and valueOf of Boolean.prototype, and its primitive false.
void JS_BooleanPrototype_Init(ZVObjectBase* prototype);
// Number with its prototype and formatting methods; ToObject of numbers makes Number objects.
void JS_Number_Init(ZVObjectBase* global);
void JS_Number_Reset();

// ---- JSON ---------------------------------------------------------------------------------------------------

// The JSON object with parse and stringify, added to the global object.
void JS_JSON_Init(ZVObjectBase* global);

// ---- Math ------------------------------------------------------------------------------------------------

// The Math object with its constants and functions, added to the global object.
void JS_Math_Init(ZVObjectBase* global);

// ---- Arrays ------------------------------------------------------------------------------------------

// Script sizes above this many elements raise RangeError: every element is a 16-byte cell.
constexpr uint64_t kJSArrayMaxLength = 0x4000000; // 64M elements, 1 GiB of cells

// A new empty Array object (length 0) whose store has room for `capacity` elements; false (a
// RangeError raised) when the capacity is above the limit.
ZVObjectBase* JS_NewArrayObject(RValue* result, uint64_t capacity);
uint32_t JS_ArrayLength(ZVObjectBase* array);
// The element cell of an index below the length, or null.
RValue* JS_ArrayElementCell(ZVObjectBase* array, uint32_t index);
// Writes element `index` (growing the store); false with a RangeError raised past the limit.
bool JS_ArraySetElement(ZVObjectBase* array, uint64_t index, const RValue* value, uint32_t flags);
// Sets the length; false with a RangeError raised past the limit.
bool JS_ArraySetLength(ZVObjectBase* array, uint64_t length);
// Sets the length leaving every new element a hole (unset); false with a RangeError raised past
// the limit.
bool JS_ArraySetHoleLength(ZVObjectBase* array, uint64_t length);
// The element cells of an array and their count (null and 0 for an empty store or another
// object). The cells move when the store grows.
RValue* JS_ArrayCells(ZVObjectBase* array, uint32_t* length);
bool JS_Array_Put(ZVObjectBase* array, const RValue* descriptor, const char* name);
void JS_Array_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
int JS_Array_DefineOwnProperty(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag);
void JS_Array_Init(ZVObjectBase* global);
// The methods of Array.prototype.
void JS_ArrayPrototype_Init(ZVObjectBase* prototype);
void JS_Array_Reset();

// ---- Built-in variables -------------------------------------------------------------------------------

// Whether a built-in variable belongs to the game as a whole rather than to an instance.
bool Variable_IsGlobalBuiltinName(const char* name);
// An accessor pair whose halves run a built-in variable's getter and setter (either may be null).
ZVObjectBase* JS_NewVariableAccessor(bool (*getter)(CInstance*, int32_t, RValue*),
                                     bool (*setter)(CInstance*, int32_t, RValue*));
// Adds an accessor property for every game-wide built-in variable (gameWide) or every other one.
void JS_AddVariableAccessors(ZVObjectBase* target, bool gameWide);
// Runs the built-in variable accessor a function object holds, with self as this; false when
// the function holds none.
bool JS_CallVariableAccessor(ZVObjectBase* self, ZVObjectBase* function, RValue* value);

// ---- String, Date ---------------------------------------------------------------------------------

// String.prototype and the String constructor (the global "String" function gains [[Construct]]);
// ToObject of strings makes String objects.
void JS_String_Init(ZVObjectBase* global);
void JS_String_Reset();
// The number of character indices a String object lists (its UTF-16 length), -1 for others.
int32_t JS_String_IndexCount(ZVObjectBase* object);
// Date with its prototype.
void JS_Date_Init(ZVObjectBase* global);
void JS_Date_Reset();

// ---- Global object ----------------------------------------------------------------------------------

void JS_Global_Init(ZVObjectBase* global);
void F_JS_ParseInt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_ParseFloat(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// decodeURI, decodeURIComponent, encodeURI, encodeURIComponent (URIError for malformed input).
void F_JS_DecodeURI(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_DecodeURIComponent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_EncodeURI(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_EncodeURIComponent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Comparison ----------------------------------------------------------------------------------------

// Abstract equality (ES5.1 11.9.3): status 0 with *result 1 or 0, otherwise the status of a
// failed conversion (a TypeError has been raised).
int JS_AbstractEquals(double* result, const RValue* x, const RValue* y);
bool JS_StrictEquals(const RValue* x, const RValue* y);
// Abstract relational comparison (ES5.1 11.8.5): the result becomes 1, 0 or undefined.
int JS_AbstractRelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst);

// ---- Compiler helpers -------------------------------------------------------------------------------------

// Array literals and for-in over objects of the model.
void F_JS_NewArray(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_ForInIterator(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_ForInIteratorGetNext(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JS_ForInIteratorDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
