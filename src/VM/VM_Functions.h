#pragma once
// Function objects of scripts and their calls: [[Call]] with its this value, Locals object,
// padded arguments and Arguments object; the default [[Construct]] and [[HasInstance]] of
// functions made from scripts; and the run-time helpers behind new, instanceof, script
// function values, constructed structs, accessor pairs and statics.

#include <cstdint>

#include "Code/Object.h"
#include "Code/RValue.h"

class CCode;
class CScriptRef;

// Call status: 0 done, 2 a script exception is unwinding (exceptions here travel as native
// exceptions, so a call that returns has always finished).
int JS_CallFunction(CInstance* self, CInstance* other, RValue* result, ZVObjectBase* function, int32_t argc,
                    RValue* args);
// The "length" of a function object as the count its calls are padded to (0 without one).
int32_t VM_FunctionLength(ZVObjectBase* function);

// An "Arguments" object over the arguments: "length" the count, the elements (at least the
// function's "length" of them, missing ones undefined) and, unless noCallee, "callee".
void JS_MakeArgumentsObject(RValue* out, ZVObjectBase* function, int32_t argc, const RValue* args, bool noCallee);
// The [[GetOwnProperty]] of "Arguments" objects: an all-digit name inside the element store
// reads that element, every other name the object's own cell.
void JS_ArgumentsGetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);

// Default [[Construct]] of functions made from scripts: a new plain object whose prototype is
// the function's constructed-instance prototype, on which the script runs; its own result is
// dropped.
int JS_DefaultConstruct(ZVObjectBase* function, RValue* result, int32_t argc, RValue* args);

// The [[Construct]] of native functions made as constructors: a new plain object.
int JS_NewObjectConstruct(ZVObjectBase* function, RValue* result, int32_t argc, RValue* args);

// Raises a script error object of the given kind ("TypeError", "ReferenceError") with the
// message as a script exception that try blocks catch.
[[noreturn]] void VM_ThrowError(const char* kind, const char* message);

// The number of slots a Locals object of the code gets.
int32_t VM_LocalsSlotCount(const CCode* code);

// Object flag of a Locals object that a function value captured as its scope: it outlives the
// call that made it and is left to the collector.
constexpr uint32_t kLocalsCaptured = 0x100;

// The run-time helpers (registered in the helper table).
void VM_F_New(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_ScriptRef(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_InstanceOf(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_NewKZLObject(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The two halves of @@NewKZLObject@@ (arguments: the constructor, then its arguments). The first
// finds or makes the constructor's method object, makes the new struct in `result` (prototype,
// class name, the constructor's bound self) and answers the constructor (null when no struct
// could be made); it throws what `new` throws. The second runs the constructor on the struct,
// dropping what it returns. The virtual machine runs a bytecode constructor as a frame of its
// own run in place of the second half.
CScriptRef* VM_BeginNew(RValue* result, CInstance* self, int32_t argc, RValue* args);
void VM_FinishNew(RValue* result, CInstance* self, int32_t argc, RValue* args, CScriptRef* constructor);
void VM_F_NewProperty(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_CopyStatic(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
